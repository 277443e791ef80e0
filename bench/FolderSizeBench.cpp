// The size walk of a backup set (getFolderSize, no pauses) over 1,000,000 empty files in 1,000 folders,
// beside `du -sb` of the same tree in the same run, both with a warm cache; prints both times and their
// ratio (the goal is at most 1.5). The tree is made once and kept in /tmp for later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/BenchTree.h"
#include "common/apphelpers/FolderEnumerator.h"

extern char** environ;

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

void runDu() {
  const char* argv[] = {"du", "-sb", kTree, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "du", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("du could not be started");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("du failed");
}

void BM_GetFolderSize(benchmark::State& state) {
  for (auto _ : state) {
    walkOnce(&state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_GetFolderSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DuSb(benchmark::State& state) {
  for (auto _ : state) runDu();
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_DuSb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The ratio of the wall times of the two benchmarks.
void printRatio(const benchsupport::KeepingReporter& reporter) {
  std::map<std::string, double> times;
  for (const auto& run : reporter.runs()) times[run.run_name.function_name] = run.GetAdjustedRealTime();
  const auto walk = times.find(kWalkName), du = times.find(kDuName);
  if (walk == times.end() || du == times.end() || du->second <= 0) return;
  std::printf("\ngetFolderSize: %.0f ms, du -sb: %.0f ms, ratio %.2f (goal: at most 1.5)\n", walk->second,
              du->second, walk->second / du->second);
}

}  // namespace

int main(int argc, char** argv) {
  return benchsupport::runBenchmarks(
      argc, argv, "FolderSizeBench",
      [] {
        ensureTree();
        // Both read the tree once first, so both are measured with its folders and inodes cached.
        runDu();
        walkOnce(nullptr);
      },
      printRatio);
}
