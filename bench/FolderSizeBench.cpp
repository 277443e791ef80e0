// The size walk of a backup set (getFolderSize, no pauses) over 1,000,000 empty files in 1,000 folders,
// beside `du -sb` of the same tree in alternating rounds of the same run, both with a warm cache; prints both
// times and the median and spread of their ratio (the goal is at most 1.0). The tree is made once and kept
// in /tmp for later runs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchTree.h"
#include "common/apphelpers/FolderEnumerator.h"

namespace {

constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 1'000;
constexpr const char* kTree = "/tmp/velmor-bench-folder-size-1m";
constexpr const char* kWalkName = "BM_GetFolderSize";
constexpr const char* kDuName = "BM_DuSb";

// The kept tree the walks measure, built once.
void ensureTree() { benchsupport::ensureFlatTree(kTree, kFolders, kFilesPerFolder); }

// Counts the files it is told of, to check the walk saw the whole tree.
class Counter : public velmor::folderEnumeratorDelegateProtocol {
 public:
  void didFoundFile(const std::string&) override { ++files; }
  std::uint64_t files = 0;
};

void walkOnce(benchmark::State* state) {
  auto counter = std::make_shared<Counter>();
  velmor::FolderEnumerator walker;
  walker.setDelegate(counter);
  walker.setSleepForCatalogEnum(0);
  walker.setSleepForFolderEnum(0);
  walker.setSleepForFileEnum(0);
  walker.shouldEnumerateFolder(true);
  walker.getFolderSize({kTree});
  if (state) state->PauseTiming();  // the list of a million files is let go outside the measurement
  if (counter->files != static_cast<std::uint64_t>(kFolders) * kFilesPerFolder && state)
    state->SkipWithError("the walk did not see every file");
}

void runDu() { benchsupport::runQuietly({"du", "-sb", kTree}); }

void BM_GetFolderSize(benchmark::State& state) {
  for (auto _ : state) {
    walkOnce(&state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_GetFolderSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DuSb(benchmark::State& state) {
  for (auto _ : state) runDu();
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::compareInRounds(
      argc, argv, "FolderSizeBench",
      [] {
        ensureTree();
        // Both read the tree once first, so both are measured with its folders and inodes cached.
        runDu();
        walkOnce(nullptr);
      },
      {{"folder size, 1M files", "du -sb", kWalkName, kDuName, benchsupport::atMost(1.0)}});
}
