// The older accounts' search filter on a large listing: 1,000,000 rsync listing lines (the element form
// with perm, size, mod_time, fname and restype; every tenth a folder, a few the service's own files) through
// the search controller's filter (parse, skip rules, wildcard match), beside "grep -c -i <key>" over the
// same text in the same run. Prints the lines per second of both and their ratio (the aim: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/remote/RSyncSearchController.h"
#include "bench/BenchSupport.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kLines = 1'000'000;
constexpr const char* kKey = "*report 7*";

struct Listing {
  Listing() {
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      const bool folder = i % 10 == 0;
      std::string name = i % 1000 == 1 ? "filelist_final.ldb" : "Docs/sub " + std::to_string(i % 97) + "/report " +
                                                                   std::to_string(i) + (folder ? "/" : ".pdf");
      lines.push_back(std::string("<file perm=\"") + (folder ? "drwxr-xr-x" : "-rw-r--r--") + "\" size=\"" +
                      "         12345\" mod_time=\"2024/01/02 03:04:05\" fname=\"" + name + "\" restype=\"" +
                      (folder ? "D" : "F") + "\" />");
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    file = dir.write("listing.txt", text);
  }
  testsupport::TempDir dir;
  std::vector<std::string> lines;
  std::string file;
};

Listing& listing() {
  // Destroyed at exit, so the 120 MB listing file goes with its folder.
  static Listing made;
  return made;
}

void BM_SearchFilter(benchmark::State& state) {
  const Listing& l = listing();
  std::size_t hits = 0;
  for (auto _ : state) hits = velmor::app::RSyncSearchController::hitsOf(l.lines, kKey).size();
  if (hits == 0) state.SkipWithError("the key found nothing");
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLines);
}
BENCHMARK(BM_SearchFilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GrepCount(benchmark::State& state) {
  const Listing& l = listing();
  for (auto _ : state) {
    platform::Process grep("/usr/bin/grep", {"-c", "-i", "report 7", l.file});
    const auto result = grep.run();
    if (result.exitStatus != 0) state.SkipWithError("grep failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLines);
}
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void printRatio(const benchsupport::KeepingReporter& reporter) {
  std::map<std::string, double> rates;
  for (const auto& run : reporter.runs()) {
    const auto rate = run.counters.find("items_per_second");
    if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
  }
  const double filter = rates["BM_SearchFilter/iterations:3/real_time"];
  const double grep = rates["BM_GrepCount/iterations:3/real_time"];
  if (filter <= 0 || grep <= 0) return;
  std::printf("\nsearch filter: %.0f lines/s, grep -c -i %.0f lines/s, ratio 1/%.2f (aim: within 1/3)\n", filter,
              grep, grep / filter);
}

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runBenchmarks(argc, argv, "RemoteSearchFilterBench", [] { listing(); }, printRatio);
}
