// What the benchmark programs that end with a comparison line share: a console report that keeps every
// finished run (and the reason of every failed one), a main that prepares the inputs, runs the benchmarks
// through that report and then prints the comparison, the result line scripts/bench gathers into its closing
// table, and the run of an outside program as a baseline. Single-threaded: used from main only.
//
// The result line: a program that measures a hot path against its baseline prints, on a line of its own,
//   VELMOR-RESULT<TAB>hot path<TAB>baseline<TAB>median<TAB>lowest<TAB>highest<TAB>rounds<TAB>goal<TAB>yes|no
// (the median and spread of the per-round ratios, the goal as "<= 1.5" or ">= 0.9" and whether the median
// meets it), or, when a run failed,
//   VELMOR-RESULT<TAB>hot path<TAB>baseline<TAB>failed<TAB>reason
// and no figure. printResult() and printFailure() write them; compareInRounds() measures and writes them.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

// The console report (colours only on a terminal), keeping the runs that finished without error and the
// message of each that did not.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  KeepingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred)
        errors_[run.run_name.function_name] = run.error_message;
      else
        kept_.push_back(run);
    }
  }
  // The machine's description once, however many times the benchmarks are started.
  bool ReportContext(const Context& context) override {
    if (contextShown_) return true;
    contextShown_ = true;
    return ConsoleReporter::ReportContext(context);
  }
  const std::vector<Run>& runs() const { return kept_; }
  // Benchmark name to the message it failed with.
  const std::map<std::string, std::string>& errors() const { return errors_; }

 private:
  std::vector<Run> kept_;
  std::map<std::string, std::string> errors_;
  bool contextShown_ = false;
};

// What a ratio must do: stay at most, or reach at least, its value.
struct Goal {
  enum class Kind { atMost, atLeast } kind;
  double value;
  bool metBy(double ratio) const { return kind == Kind::atMost ? ratio <= value : ratio >= value; }
  std::string text() const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s %g", kind == Kind::atMost ? "<=" : ">=", value);
    return buffer;
  }
};
inline Goal atMost(double value) { return {Goal::Kind::atMost, value}; }
inline Goal atLeast(double value) { return {Goal::Kind::atLeast, value}; }

// The result line of a hot path measured in rounds (`ratios` holds one ratio per round, not empty).
inline void printResult(const std::string& hotPath, const std::string& baseline, std::vector<double> ratios,
                        const Goal& goal) {
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  std::printf("VELMOR-RESULT\t%s\t%s\t%.2f\t%.2f\t%.2f\t%zu\t%s\t%s\n", hotPath.c_str(), baseline.c_str(),
              median, ratios.front(), ratios.back(), n, goal.text().c_str(),
              goal.metBy(median) ? "yes" : "no");
  std::fflush(stdout);
}

// The result line of a hot path whose measurement failed: the reason and no figure.
inline void printFailure(const std::string& hotPath, const std::string& baseline, const std::string& reason) {
  std::printf("VELMOR-RESULT\t%s\t%s\tfailed\t%s\n", hotPath.c_str(), baseline.c_str(), reason.c_str());
  std::fflush(stdout);
}

// Runs an outside program (found on PATH) with its output written to `output` (thrown away by default) and
// its input read from `input` (none when empty), and waits for it; throws when it cannot start or does not
// exit 0.
inline void runQuietly(const std::vector<std::string>& arguments, const std::string& output = "/dev/null",
                       const std::string& input = "") {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(arguments[0] + " could not be started");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

// The body of main: a failing prepare is printed as "<program>: <reason>" and ends the program with 1.
inline int runBenchmarks(int argc, char** argv, const char* program, const std::function<void()>& prepare,
                         const std::function<void(const KeepingReporter&)>& summarize) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    prepare();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summarize(reporter);
  benchmark::Shutdown();
  return 0;
}

// One hot path against its baseline: two registered benchmarks (names without arguments), each of whose
// runs is one round of its side; the ratio is the hot path's wall time over the baseline's, or the other
// way round when `higherIsBetter` (the hot path's rate over the baseline's).
struct Comparison {
  std::string hotPath, baseline;
  std::string subjectBenchmark, baselineBenchmark;
  Goal goal;
  bool higherIsBetter = false;
};

// The number of rounds: VELMOR_BENCH_ROUNDS, else `fallback`.
inline int benchRounds(int fallback) {
  const char* text = std::getenv("VELMOR_BENCH_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : fallback;
}

// The body of main for comparisons: prepares, then runs each comparison's two sides in turn, `rounds`
// times (the side that goes first alternates), and prints each comparison's human line and its result
// line; then runs the program's other benchmarks once. A failed round of either side makes the comparison's
// line a failure; a failing prepare fails every comparison. Exits 1 when any comparison failed.
inline int compareInRounds(int argc, char** argv, const char* program, const std::function<void()>& prepare,
                           const std::vector<Comparison>& comparisons, int rounds = 5) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rounds = benchRounds(rounds);
  try {
    prepare();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    for (const Comparison& c : comparisons) printFailure(c.hotPath, c.baseline, e.what());
    return 1;
  }
  KeepingReporter reporter;
  // The wall time of one run of the benchmark, or the reason it failed.
  const auto runOnce = [&](const std::string& name, double& seconds, std::string& failure) {
    const std::size_t before = reporter.runs().size();
    benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "(/|$)");
    if (const auto error = reporter.errors().find(name); error != reporter.errors().end()) {
      failure = name + ": " + error->second;
    } else if (reporter.runs().size() == before) {
      failure = name + " did not run";
    } else {
      const auto& run = reporter.runs().back();
      seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  };
  bool allRan = true;
  for (const Comparison& c : comparisons) {
    std::vector<double> ratios;
    std::string failure;
    double subjectTotal = 0, baselineTotal = 0;
    for (int round = 0; round < rounds && failure.empty(); ++round) {
      double subject = 0, base = 0;
      if (round % 2 == 0) {
        runOnce(c.subjectBenchmark, subject, failure);
        if (failure.empty()) runOnce(c.baselineBenchmark, base, failure);
      } else {
        runOnce(c.baselineBenchmark, base, failure);
        if (failure.empty()) runOnce(c.subjectBenchmark, subject, failure);
      }
      if (!failure.empty()) break;
      if (subject <= 0 || base <= 0) {
        failure = "a side took no measurable time";
        break;
      }
      subjectTotal += subject;
      baselineTotal += base;
      ratios.push_back(c.higherIsBetter ? base / subject : subject / base);
    }
    if (!failure.empty()) {
      std::printf("\n%s: failed: %s\n", c.hotPath.c_str(), failure.c_str());
      printFailure(c.hotPath, c.baseline, failure);
      allRan = false;
      continue;
    }
    std::printf("\n%s: %.0f ms, %s: %.0f ms (means of %d rounds)\n", c.hotPath.c_str(),
                subjectTotal / rounds * 1e3, c.baseline.c_str(), baselineTotal / rounds * 1e3, rounds);
    printResult(c.hotPath, c.baseline, ratios, c.goal);
  }
  // The program's other benchmarks, once each.
  std::string compared;
  for (const Comparison& c : comparisons)
    compared.append(compared.empty() ? "" : "|")
        .append(c.subjectBenchmark)
        .append("|")
        .append(c.baselineBenchmark);
  benchmark::RunSpecifiedBenchmarks(&reporter, "-^(" + compared + ")(/|$)");
  benchmark::Shutdown();
  return allRan ? 0 : 1;
}

}  // namespace benchsupport
