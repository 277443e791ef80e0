// The older storage-service backup's lists made from a backup set: the manager's walk, the filtration by the
// account's rules (three user entries, two partial names) and the list writer, over 200,000 empty files in
// 200 folders, the engines given a program that cannot start (their starts cost nothing); beside
// `find <tree> -type f > /dev/null` of the same tree in the same run, both with a warm cache. Prints both
// times and their ratio (the goal is at most 2). The tree is made once and kept in /tmp for later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "bench/BenchTree.h"
#include "common/foundation/Settings.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 1'000;
constexpr const char* kTree = "/tmp/velmor-bench-legacy-lists-200k";
constexpr const char* kAccount = "bench@example.com";
constexpr const char* kListsName = "BM_LegacyBackupLists";
constexpr const char* kFindName = "BM_FindTypeF";

std::string processUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}

void useResource(const benchsupport::BenchScratch& scratch) {
  const std::string root = scratch.dir.string();
  const std::string home = platform::Paths::homeDirectoryForUser(processUser()).value_or("/");
  const platform::PlistDict resource{
      {"ApplicationUserDefault", root + "/prefs%@/Velmor.plist"},
      {"InteractiveBackupFolderPath", root + "/share%@/%@/InteractiveBackup"},
      {"InteractiveTraceFilePath", root + "/interactive-trace.log"},
  };
  platform::PropertyList::writeFile(root + "/Localizable.plist", platform::PlistValue(resource));
  platform::PropertyList::writeFile(root + "/Settings.plist", platform::PlistValue(platform::PlistDict{}));
  const std::string tree = kTree;
  const platform::PlistDict record{
      {"User specified Exclusion", platform::PlistDict{{tree + "/folder-100", true},
                                                       {tree + "/folder-12/file-12345.txt", true},
                                                       {tree + "/folder-54/file-54321.txt", true}}},
      {"Partial File Exclusion", platform::PlistDict{{"99.txt", true}, {"~lock", true}}},
  };
  fs::create_directories(root + "/prefs" + home);
  platform::PropertyList::writeFile(root + "/prefs" + home + "/Velmor.plist",
                                    platform::PlistValue(platform::PlistDict{{kAccount, record}}));
  setenv("VELMOR_BUNDLE_DIR", root.c_str(), 1);
  platform::Bundle::main().reloadForTesting();
  velmor::Settings::shared().reloadForTesting();
}

// Waits for the end of the file list.
class ListEnd : public velmor::daemon::LegacyEngineManagerDelegate {
 public:
  void operationDidFinishFileListGeneration(std::int64_t) override { done.set_value(); }
  void operationDidFailWithError(const std::string& message) override {
    std::fprintf(stderr, "the run failed: %s\n", message.c_str());
    done.set_value();
  }
  std::promise<void> done;
};

void makeListsOnce(const benchsupport::BenchScratch& scratch, benchmark::State* state) {
  const std::string userFolder = (scratch.dir / "user").string();
  fs::remove_all(userFolder);
  auto queue = platform::DispatchQueue::serial("bench.legacy.main");
  auto end = std::make_shared<ListEnd>();
  auto future = end->done.get_future();
  {
    velmor::daemon::ZTSOperationManager manager(nullptr, queue);
    velmor::daemon::ClientUser user;
    user.setUserName(kAccount);
    user.setZTSServerIP("127.0.0.1");
    manager.setUserType(0);
    manager.setUserobject(user);
    velmor::daemon::OperationProfile profile;
    profile.name = processUser();
    manager.setProfile(profile);
    manager.setDelegate(end);
    manager.setRelativeOperation(true);
    manager.setApplicationSupportFolder(userFolder);
    manager.setBackupSourceFolder("/");
    manager.setDestinationPath("BenchMac");
    manager.setForOB(true);
    manager.createTempFilePaths();
    manager.setExecutorPath((scratch.dir / "no-utility").string());
    manager.setDedupEnumerationOn(false);
    manager.setWriterPause(std::chrono::milliseconds(0));
    manager.setFileFolderSetForOperation({kTree});
    if (state) state->ResumeTiming();
    manager.startBackup();
    future.wait();
    if (state) state->PauseTiming();
    if (manager.listsWritten(false) < 100 && state) state->SkipWithError("too few lists were written");
  }
}

void runFind() {
  const char* argv[] = {"find", kTree, "-type", "f", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("find could not be started");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("find failed");
}

benchsupport::BenchScratch* scratch = nullptr;

void BM_LegacyBackupLists(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    makeListsOnce(*scratch, &state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_LegacyBackupLists)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FindTypeF(benchmark::State& state) {
  for (auto _ : state) runFind();
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The wall time of a benchmark's finished run, in milliseconds; 0 when it did not finish.
double wallTime(const benchsupport::KeepingReporter& reporter, const char* name) {
  for (const auto& run : reporter.runs())
    if (run.run_name.function_name == name) return run.GetAdjustedRealTime();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<benchsupport::BenchScratch> holder;
  return benchsupport::runBenchmarks(
      argc, argv, "LegacyBackupListBench",
      [&] {
        holder = std::make_unique<benchsupport::BenchScratch>("velmor-bench-legacy-lists");
        scratch = holder.get();
        benchsupport::ensureFlatTree(kTree, kFolders, kFilesPerFolder);
        useResource(*holder);
        // Both read the tree once first, so both are measured with its folders and inodes cached.
        runFind();
        makeListsOnce(*holder, nullptr);
      },
      [](const benchsupport::KeepingReporter& reporter) {
        const double lists = wallTime(reporter, kListsName), find = wallTime(reporter, kFindName);
        if (lists <= 0 || find <= 0) return;
        std::printf("\nolder backup lists: %.0f ms, find -type f: %.0f ms, ratio %.2f (goal: at most 2)\n", lists,
                    find, lists / find);
      });
}
