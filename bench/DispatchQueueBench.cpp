// sync() calls of a tiny block onto one serial queue from 1, 4 and 16 threads, beside a std::mutex guarding
// the same work on the same threads: the same number of calls in alternating rounds. Once with nothing else
// using the queue, and once while it is busy: two other threads send it async blocks of the same work in
// bursts at a steady rate meanwhile (beside the mutex, those threads take the mutex once for each block), so
// a sync() call also waits for the blocks sent before it. Prints how many times slower the queue is, median
// and spread (the goal: within 10x at every count). Also async() blocks per second onto one serial queue,
// counted once the queue has run them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRounds.h"
#include "platform/DispatchQueue.h"

namespace {

using platform::DispatchQueue;

constexpr int kRounds = 7;
constexpr std::int64_t kCallsPerRound = 1'600'000;  // split among the threads

// The work every variant does: bump a counter only the queue or the mutex guards.
struct Shared {
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("bench");
  std::mutex mutex;
  std::int64_t counter = 0;
};

Shared& shared() {
  static auto* s = new Shared;
  return *s;
}

// Every call of a round must have bumped the counter once.
benchsupport::Timing checked(int threads, const std::function<void()>& call) {
  Shared& s = shared();
  const std::int64_t before = s.counter;
  const auto timing = benchsupport::timingOf(
      [&] { benchsupport::secondsOfThreads(threads, kCallsPerRound / threads, [&](int, std::int64_t) { call(); }); });
  if (s.counter - before != (kCallsPerRound / threads) * threads) throw std::runtime_error("calls were lost");
  return timing;
}

benchsupport::Timing syncRound(int threads) {
  Shared& s = shared();
  return checked(threads, [&s] { s.queue->sync([&s] { ++s.counter; }); });
}

benchsupport::Timing mutexRound(int threads) {
  Shared& s = shared();
  return checked(threads, [&s] {
    std::lock_guard lock(s.mutex);
    ++s.counter;
  });
}

// A busy round: kBusyCalls sync() calls (rounds of about a second), and meanwhile kSenders threads each
// sending kBurst blocks every kBurstEvery (about 1.3 million blocks a second in all, a tenth or so of what
// the queue runs here: a rate near what it can run makes the one sync() caller, which runs the blocks
// sent before its call, fall further behind with every round) until those calls are done; `send` sends
// one block.
constexpr std::int64_t kBusyCalls = 12'000'000;
constexpr int kSenders = 2;
constexpr int kBurst = 64;
constexpr auto kBurstEvery = std::chrono::microseconds(100);

benchsupport::Timing busyRound(int threads, const std::function<void()>& call, const std::function<void()>& send,
                               const std::function<void()>& settle) {
  Shared& s = shared();
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> sent{0};
  std::vector<std::thread> senders;
  const std::int64_t before = s.counter;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&] {
      auto next = std::chrono::steady_clock::now();
      while (!done.load()) {
        for (int b = 0; b < kBurst; ++b) send();
        sent.fetch_add(kBurst);
        next += kBurstEvery;
        const auto now = std::chrono::steady_clock::now();
        // A sender that fell far behind (the machine was busy) starts afresh rather than catching up at once.
        if (next < now - 10 * kBurstEvery) next = now;
        std::this_thread::sleep_until(next);
      }
    });
  }
  benchsupport::Timing timing;
  try {
    timing = benchsupport::timingOf([&] {
      benchsupport::secondsOfThreads(threads, kBusyCalls / threads, [&](int, std::int64_t) { call(); });
    });
  } catch (...) {
    done = true;
    for (auto& sender : senders) sender.join();
    throw;
  }
  done = true;
  for (auto& sender : senders) sender.join();
  settle();
  if (s.counter - before != (kBusyCalls / threads) * threads + sent.load()) throw std::runtime_error("calls were lost");
  return timing;
}

benchsupport::Timing busySyncRound(int threads) {
  Shared& s = shared();
  return busyRound(
      threads, [&s] { s.queue->sync([&s] { ++s.counter; }); }, [&s] { s.queue->async([&s] { ++s.counter; }); },
      [&s] { s.queue->sync([] {}); });
}

benchsupport::Timing busyMutexRound(int threads) {
  Shared& s = shared();
  const auto bump = [&s] {
    std::lock_guard lock(s.mutex);
    ++s.counter;
  };
  return busyRound(threads, bump, bump, [] {});
}

// Second argument: 1 when async blocks arrive meanwhile (the busy rounds), 0 when not.
void BM_SerialSyncAgainstMutex(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool busy = state.range(1) != 0;
  for (auto _ : state) {
    const std::string counted = std::to_string(threads) + " threads";
    const benchsupport::SideBySide what{
        busy ? "serial queue sync while async blocks arrive, " + counted : "serial queue sync, " + counted,
        busy ? "a mutex-guarded section, the same blocks taking it" : "a mutex-guarded section", "within 10x",
        [](double x) { return x <= 10; }};
    const auto ratios = benchsupport::compareSideBySide(
        what, kRounds, [&] { return busy ? busySyncRound(threads) : syncRound(threads); },
        [&] { return busy ? busyMutexRound(threads) : mutexRound(threads); });
    if (!benchsupport::recordIn(state, ratios)) break;
  }
  state.SetItemsProcessed(busy ? kBusyCalls : kCallsPerRound);
}
BENCHMARK(BM_SerialSyncAgainstMutex)->ArgsProduct({{1, 4, 16}, {0, 1}})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each iteration sends a batch of async() blocks, then waits for the queue to have run them.
void BM_SerialAsync(benchmark::State& state) {
  Shared& s = shared();
  const std::int64_t batch = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i) s.queue->async([&s] { ++s.counter; });
    s.queue->sync([] {});
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SerialAsync)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
