// What the benchmark programs that end with a comparison line share: a console report that keeps every
// finished run, and a main that prepares the inputs, runs the benchmarks through that report and then
// prints the comparison. Single-threaded: used from main only.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

namespace benchsupport {

// The console report (colours only on a terminal), keeping the runs that finished without error.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  KeepingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) kept_.push_back(run);
    }
  }
  const std::vector<Run>& runs() const { return kept_; }

 private:
  std::vector<Run> kept_;
};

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

}  // namespace benchsupport
