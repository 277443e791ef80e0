// Recording 100,000 continuous-protection changes and merging them into the main file database, and
// enumerating 1,000,000 files the first time beside re-enumerating them unchanged (a daily backup), in
// alternating rounds; prints the median and spread of the re-enumeration's share of the first (the goal is
// at most 0.2).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/db/DataBaseController.h"

namespace {

// Must stay a multiple of kBatch: enumerate hands over full batches only, so 1,000,000 files go in
// as 100 batches and a remainder would never be recorded.
constexpr int kFiles = 1'000'000;
// Also a multiple of kBatch, since the merge benchmark slices its vector by whole batches and a
// short last slice would run past the end.
constexpr int kChanges = 100'000;
constexpr int kBatch = 10'000;
constexpr int kPerFolder = 1'000;

// The database folders live in the scratch folder; the store's trace lines go nowhere.
struct Scratch : benchsupport::BenchScratch {
  // The base is built first, so dir is ready here. Each benchmark declares its Scratch before
  // making a controller, so these settings are in place by then.
  Scratch() {
    useResource({{"LDB_NEW_Folder", (dir / "db%@/%@").string()}});
    velmor::FileDatabaseStore::setTraceSink([](const std::string&, bool) {});
  }
};

std::unique_ptr<velmor::DataBaseController> makeController() {
  auto controller = std::make_unique<velmor::DataBaseController>("bench", "root");
  controller->initializeMainDataBase(true);
  controller->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false);
  return controller;
}

// The path depends on i alone, so repeated passes name the same files: 12345 / 1000 gives
// /bench/folder12/file-12345.txt.
std::string pathOf(int i) {
  return "/bench/folder" + std::to_string(i / kPerFolder) + "/file-" + std::to_string(i) + ".txt";
}

void enumerate(velmor::DataBaseController& controller) {
  std::vector<velmor::EnumeratedFileRecord> batch;
  for (int i = 0; i < kFiles; ++i) {
    // Date and size are also fixed for a given i (12345 gives 1000 + 45 = 1045), which is what
    // makes a second pass unchanged.
    batch.push_back({pathOf(i), "01-02-2024 10:00:00", 1000 + i % 100, false});
    if (batch.size() == kBatch) {
      controller.fileRecords().addFilestoDBWithFilePathDetails(batch, "root", "Online");
      batch.clear();
    }
  }
}

void BM_RecordAndMergeChanges(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    auto controller = makeController();
    std::vector<velmor::CdpChange> changes;
    for (int i = 0; i < kChanges; ++i) changes.push_back({"Creation", pathOf(i), false, "", "01-02-2024 10:00:00", 5, false});
    state.ResumeTiming();
    auto& cdp = controller->cdpChanges();
    for (int i = 0; i < kChanges; i += kBatch) {
      // The braces copy the slice into a new vector, and that copy is part of the measured time.
      cdp.updateCDPChangesDuringBackupWithDetails({changes.begin() + i, changes.begin() + i + kBatch}, "root", "Online");
    }
    auto rows = cdp.fetchCdp_tempDataForUpdateType(0, "root", "Online");
    std::vector<velmor::CdpChange> details;
    details.reserve(rows.size());
    // One detail per fetched row, in the same order; this has to finish before rows is moved into
    // the merge.
    for (const auto& row : rows) details.push_back({"Creation", row.path, false, "", row.storedLmd, row.size, false});
    cdp.mergeCdpChangesIntoDbWithUpdateType(0, std::move(details), std::move(rows), "root", "Online");
    // Runs before the pause, so its time counts towards the result.
    controller->store().writeAndWait(velmor::FileDatabaseStore::Side::main, false, [] { return true; });
    state.PauseTiming();
    controller.reset();
    // The library stops the timer itself when the loop ends, so it must be running again here.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_RecordAndMergeChanges)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstEnumeration(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    auto controller = makeController();
    state.ResumeTiming();
    enumerate(*controller);
    state.PauseTiming();
    controller.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FirstEnumeration)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ReEnumerationUnchanged(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    auto controller = makeController();
    // The untimed pass fills the database; the timed one must use the same controller to meet
    // those records again.
    enumerate(*controller);
    state.ResumeTiming();
    enumerate(*controller);
    state.PauseTiming();
    controller.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReEnumerationUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The benchmark names must match the registered functions. With the 0.2 limit, a first
  // enumeration of 10 s allows 2 s for the repeat; the merge benchmark is in no pair.
  return benchsupport::compareInRounds(
      argc, argv, "FileRecordsBench", [] {},
      {{"unchanged re-enumeration, 1M files (database only)", "the first enumeration",
        "BM_ReEnumerationUnchanged", "BM_FirstEnumeration", benchsupport::atMost(0.2)}},
      3);
}
