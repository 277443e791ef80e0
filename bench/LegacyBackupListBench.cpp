// The older storage-service backup's lists made from a backup set: the manager's walk, the filtration by the
// account's rules (three user entries, two partial names) and the list writer, over 200,000 empty files in
// 200 folders, the engines given a program that cannot start (their starts cost nothing); beside
// `find <tree> -type f > /dev/null` of the same tree in alternating rounds of the same run, both with a warm
// cache. Prints both times and the median and spread of their ratio (the goal is at most 2). The tree is made
// once and kept in /tmp for later runs.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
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

void runFind() { benchsupport::runQuietly({"find", kTree, "-type", "f"}); }

benchsupport::BenchScratch* scratch = nullptr;

void BM_LegacyBackupLists(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    makeListsOnce(*scratch, &state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_LegacyBackupLists)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FindTypeF(benchmark::State& state) {
  for (auto _ : state) runFind();
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<benchsupport::BenchScratch> holder;
  return benchsupport::compareInRounds(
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
      {{"older backup lists, 200k files", "find -type f", kListsName, kFindName, benchsupport::atMost(2)}});
}
