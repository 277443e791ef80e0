// The progress step of an older online backup: 200,000 records of finished files through the controller on
// its main queue (no engine manager, a listing database that counts, the real session-log writer into a
// temporary folder), beside a loop that formats the same lines and appends them through one buffered
// std::ofstream, in the same run. Prints both times and their ratio (the goal is at most 2).
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "daemon/engine/BackupListingFeed.h"
#include "daemon/legacy/ZTSOperationController.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;

// Sets the number of records built in main, the total each record states as text, and the count
// the listing must reach, so the three stay in step.
constexpr int kRecords = 200'000;
// These two names must match the benchmark functions' names: wallTime looks the runs up by them,
// and a name that matches no run gives 0, which suppresses the summary line.
constexpr const char* kControllerName = "BM_LegacyProgressStep";
constexpr const char* kRawName = "BM_RawLineLoop";

// Looks up the effective user's login name and falls back to "root" when the user database has no
// entry for the id. The entry lives in storage owned by the C library, so the name is copied into
// a string.
std::string processUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}

// Stands in for the listing database: it stores nothing and counts the files, so the step's time
// holds no database work. The count is atomic, so it can be read from a thread other than the one
// that raised it.
class CountingListing final : public velmor::daemon::BackupListingFeed {
 public:
  void addBackedUpFile(const nlohmann::json&) override { ++files; }
  void backupDidComplete(bool) override {}
  void addFilesToDB() override {}
  std::atomic<long> files{0};
};

// Hands out the same listing on each request, which lets the benchmark read the total from
// host.listing after the run.
class CountingHost final : public velmor::daemon::LegacyHost {
 public:
  void sendToApplicationOfProfile(const nlohmann::json&, int, std::string_view, std::string_view) override { ++sent; }
  std::shared_ptr<velmor::daemon::BackupListingFeed> listingFeedForBackup(
      const velmor::daemon::BackupListingContext&) override {
    return listing;
  }
  std::shared_ptr<CountingListing> listing = std::make_shared<CountingListing>();
  long sent = 0;
};

// Borrowed from the holder in main, which sets it before the benchmarks use it.
benchsupport::BenchScratch* scratch = nullptr;
std::vector<nlohmann::json> records;

void BM_LegacyProgressStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path logs = scratch->dir / "SessionLogs";
    // Each iteration begins with an empty log folder, so no log of an earlier one is left to add
    // to or be mistaken for its own.
    fs::remove_all(logs);
    fs::create_directories(logs);
    CountingHost host;
    velmor::daemon::LegacyStart start;
    start.kind.kind = velmor::daemon::LegacyKind::online;
    start.jobType = "IntBackup";
    start.account = "bench@example.com";
    start.profile.name = processUser();
    start.profile.home = platform::Paths::homeDirectoryForUser(start.profile.name).value_or("/");
    start.mpcName = "BenchMac";
    auto queue = platform::DispatchQueue::serial("bench.legacy.progress");
    auto controller = std::make_shared<velmor::daemon::ZTSOperationController>(start, host, nullptr, queue);
    controller->setRunFacts([] { return velmor::daemon::ZTSOperationController::RunFacts{}; });
    controller->takeAccountHelpers();
    // sync returns only once the start has been handled, so the log path can be checked on the
    // next line.
    queue->sync([&] { controller->operationDidStart(); });
    if (controller->sessionFiles().sessionLogPath().empty()) state.SkipWithError("no session log was made");
    state.ResumeTiming();
    // All records go through in one block: the cost of entering the queue is paid once, not
    // 200,000 times, and the clock stops only after the last record is handled.
    queue->sync([&] {
      for (const auto& record : records) controller->operationDidReceiveData(record);
    });
    state.PauseTiming();
    if (host.listing->files.load() != kRecords) state.SkipWithError("not every record reached the database");
    controller.reset();
    // The timer must be running again when the loop asks for its next iteration, since that begins
    // with PauseTiming.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LegacyProgressStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RawLineLoop(benchmark::State& state) {
  for (auto _ : state) {
    // Truncating gives each iteration an empty file. The stream closes at the end of the loop
    // body, so its last flush is timed too.
    std::ofstream out(scratch->dir / "raw.log", std::ios::trunc);
    for (const auto& record : records) {
      char time[64];
      // The time is read and formatted anew for each record, as part of the baseline's cost. A
      // line comes out like " [File] [05/01/2024 10:20:30 AM] File:
      // /Users/bench/Documents/folder-0/file-0.txt File size: 12.5 KB".
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      std::strftime(time, sizeof time, "%m/%d/%Y %I:%M:%S %p", &local);
      out << ' ' << record["tansferMode"].get_ref<const std::string&>() << " [" << time
          << "] File: " << record["filename"].get_ref<const std::string&>()
          << " File size: " << record["filesize"].get_ref<const std::string&>() << '\n';
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RawLineLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Returns the time per iteration in the benchmark's own unit, milliseconds for both here, or 0
// when no run has that name, as when a filter left it out.
double wallTime(const benchsupport::KeepingReporter& reporter, const char* name) {
  for (const auto& run : reporter.runs())
    if (run.run_name.function_name == name) return run.GetAdjustedRealTime();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the callbacks so that the scratch folder outlives setup, benchmarks and
  // report.
  std::unique_ptr<benchsupport::BenchScratch> holder;
  return benchsupport::runBenchmarks(
      argc, argv, "LegacyProgressBench",
      [&] {
        holder = std::make_unique<benchsupport::BenchScratch>("velmor-bench-legacy-progress");
        scratch = holder.get();
        holder->useResource({{"SessionLogsFolderPath", (holder->dir / "SessionLogs").string()},
                             {"InteractiveTraceFilePath", (holder->dir / "interactive-trace.log").string()},
                             {"ApplicationName", "Velmor"}});
        records.reserve(kRecords);
        // Built once before the timing and shared by both benchmarks. Whole division puts 1,000
        // files in each folder: record 199,999 lies in folder-199.
        for (int i = 0; i < kRecords; ++i)
          records.push_back({{"filename", "/Users/bench/Documents/folder-" + std::to_string(i / 1000) + "/file-" +
                                              std::to_string(i) + ".txt"},
                             {"totalFileCount", std::to_string(kRecords)},
                             {"currentFilePercent", "100"},
                             {"fileTransferedStatus", "Done"},
                             {"tansferMode", "[File]"},
                             {"filesize", "12.5 KB"}});
      },
      [](const benchsupport::KeepingReporter& reporter) {
        const double step = wallTime(reporter, kControllerName), raw = wallTime(reporter, kRawName);
        if (step <= 0 || raw <= 0) return;
        std::printf("\nolder backup progress step: %.0f ms, raw line loop: %.0f ms, ratio %.2f (goal: at most 2)\n",
                    step, raw, step / raw);
      });
}
