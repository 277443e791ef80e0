// Side-by-side comparison of a hot path with its baseline: the two do the same work on the same data in
// alternating rounds (which side goes first alternates too, so neither always finds the warmer cache), each
// round gives one ratio, and the median and spread of the ratios are printed with the goal. A side that
// fails throws; the comparison then prints the failure and no figure. Single-threaded use (the timed work
// may start threads of its own).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <vector>

namespace benchsupport {

// The wall time of a piece of work and the processor time the whole process and the children it waited
// for spent meanwhile (user and system): on a machine shared with other work the second shows the work's
// own cost.
struct Timing {
  double wall = 0;
  double cpu = 0;
};

// User and system time of this process's threads and of its children that were waited for.
inline double processCpuSeconds() {
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  rusage self{};
  rusage children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

inline Timing timingOf(const std::function<void()>& fn) {
  const double cpuStart = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  fn();
  Timing timing;
  timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.cpu = processCpuSeconds() - cpuStart;
  return timing;
}

// Wall seconds for `threads` threads that each call body(thread, i) for i in [0, perThread), started
// together.
inline double secondsOfThreads(int threads, std::int64_t perThread,
                               const std::function<void(int, std::int64_t)>& body) {
  std::vector<std::thread> running;
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      try {
        for (std::int64_t i = 0; i < perThread; ++i) body(t, i);
      } catch (...) {
        failures[static_cast<std::size_t>(t)] = std::current_exception();
      }
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (auto& thread : running) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return seconds;
}

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One figure per round: ours / baseline (or baseline / ours for a speed-up).
struct Spread {
  std::vector<double> perRound;
  double median() const { return medianOf(perRound); }
  double min() const { return *std::min_element(perRound.begin(), perRound.end()); }
  double max() const { return *std::max_element(perRound.begin(), perRound.end()); }
};

struct Ratios {
  Spread wall;  // the figure the goal is judged on
  Spread cpu;   // the same in processor time
  std::vector<double> oursSeconds;  // wall
  bool failed() const { return wall.perRound.empty(); }
};

// One comparison: what is measured, against what, and when the goal is met (given the median wall figure
// as printed).
struct SideBySide {
  std::string hotPath;
  std::string baseline;
  std::string goal;
  std::function<bool(double)> met;  // empty when no goal is set: the figure is only named
  // The figure is the speed-up baseline / ours (a goal stated that way) instead of ours / baseline.
  bool asSpeedup = false;
};

// Runs `rounds` rounds of both sides (each returns its timing, or throws) and prints one line:
//   "<hot path> vs <baseline>: ratio <median> (<min>..<max>) wall, <median> (<min>..<max>) cpu, n=<rounds>;
//    goal <goal>: met|not met" (or "no goal set")
// or, when a side threw, "<hot path> vs <baseline>: FAILED: <reason>" and no figure (the ratios are then
// empty).
inline Ratios compareSideBySide(const SideBySide& what, int rounds, const std::function<Timing()>& ours,
                              const std::function<Timing()>& baseline) {
  Ratios ratios;
  const auto figure = [&](double oursValue, double baselineValue) {
    return what.asSpeedup ? baselineValue / oursValue : oursValue / baselineValue;
  };
  try {
    for (int round = 0; round < rounds; ++round) {
      Timing oursTiming;
      Timing baselineTiming;
      if (round % 2 == 0) {
        oursTiming = ours();
        baselineTiming = baseline();
      } else {
        baselineTiming = baseline();
        oursTiming = ours();
      }
      if (oursTiming.wall <= 0 || baselineTiming.wall <= 0 || oursTiming.cpu <= 0 || baselineTiming.cpu <= 0)
        throw std::runtime_error("a side took no measurable time");
      ratios.oursSeconds.push_back(oursTiming.wall);
      ratios.wall.perRound.push_back(figure(oursTiming.wall, baselineTiming.wall));
      ratios.cpu.perRound.push_back(figure(oursTiming.cpu, baselineTiming.cpu));
    }
  } catch (const std::exception& e) {
    std::printf("%s vs %s: FAILED: %s\n", what.hotPath.c_str(), what.baseline.c_str(), e.what());
    // The same, as the line scripts/bench gathers into its table.
    std::printf("VELMOR-RESULT\t%s\t%s\tfailed\t%s\n", what.hotPath.c_str(), what.baseline.c_str(), e.what());
    std::fflush(stdout);
    return {};
  }
  const std::string verdict = !what.met ? std::string("no goal set")
                                        : "goal " + what.goal + ": " + (what.met(ratios.wall.median()) ? "met" : "not met");
  std::printf("%s vs %s: %s %.2f (%.2f..%.2f) wall, %.2f (%.2f..%.2f) cpu, n=%d; %s\n", what.hotPath.c_str(),
              what.baseline.c_str(), what.asSpeedup ? "speed-up" : "ratio", ratios.wall.median(), ratios.wall.min(),
              ratios.wall.max(), ratios.cpu.median(), ratios.cpu.min(), ratios.cpu.max(), rounds, verdict.c_str());
  std::printf("VELMOR-RESULT\t%s\t%s\t%.2f\t%.2f\t%.2f\t%d\t%s\t%s\n", what.hotPath.c_str(), what.baseline.c_str(),
              ratios.wall.median(), ratios.wall.min(), ratios.wall.max(), rounds,
              what.met ? (std::string(what.asSpeedup ? "speed-up " : "") + what.goal).c_str() : "none",
              !what.met ? "-" : what.met(ratios.wall.median()) ? "yes" : "no");
  std::fflush(stdout);
  return ratios;
}

// Hands a comparison's outcome to the benchmark run: a failed one ends the run with an error; otherwise the
// median of our times is the iteration's (for manual timing) and the figures are its counters. False when
// the comparison failed.
inline bool recordIn(benchmark::State& state, const Ratios& ratios) {
  if (ratios.failed()) {
    state.SkipWithError("a round failed");
    return false;
  }
  state.SetIterationTime(medianOf(ratios.oursSeconds));
  state.counters["figure_median"] = ratios.wall.median();
  state.counters["figure_min"] = ratios.wall.min();
  state.counters["figure_max"] = ratios.wall.max();
  state.counters["figure_cpu"] = ratios.cpu.median();
  return true;
}

}  // namespace benchsupport
