// The input lists of an online backup made from a backup set: the walk with the exclusion rules, the
// split into lists of 1,000 and their writing (pauses off), over 1,000,000 empty files in 1,000 folders
// (some hidden, one folder excluded), beside `find <tree> -printf '%p %s %T@\n' > list` of the same tree (the
// walk reads each file's size and time too) in alternating rounds of the same run, both with a warm cache;
// prints both times and the median and spread of their ratio (the goal is at most 1.3). The tree is made
// once and kept in /tmp for later runs.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "bench/BenchTree.h"
#include "common/foundation/Settings.h"
#include "daemon/managers/VelmorEnumerationBackupProcessesFilesCreator.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 1'000;
// Every 50th file is hidden; folder-500 is excluded; files whose number ends in 99 match a partial name.
constexpr int kHiddenEvery = 50;
constexpr int kExcludedFolder = 500;
constexpr const char* kTree = "/tmp/velmor-bench-backup-set-1m";
constexpr const char* kAccount = "bench@example.com";
constexpr const char* kListsName = "BM_BackupSetLists";
constexpr const char* kFindName = "BM_FindPrintf";

std::string fileName(int index) {
  std::string name = index % kHiddenEvery == 0 ? ".file-" : "file-";
  name.append(std::to_string(index)).append(".txt");
  return name;
}

// The kept tree the walks measure, built once.
void ensureTree() { benchsupport::ensureFlatTree(kTree, kFolders, kFilesPerFolder, fileName); }

// The files the rules let through.
std::uint64_t expectedFiles() {
  std::uint64_t count = 0;
  for (int d = 0; d < kFolders; ++d) {
    if (d == kExcludedFolder) continue;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const int i = d * kFilesPerFolder + f;
      const std::string name = fileName(i);
      if (i % kHiddenEvery == 0 || name.ends_with("99.txt") || i == 12'345 || i == 54'321) continue;
      ++count;
    }
  }
  return count;
}

std::string processUser() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "root";
}

// A resource and settings in the scratch folder: the preference file with exclusions of each kind, the
// per-user defaults, the trace, and pauses of 0.
void useResource(const benchsupport::BenchScratch& scratch) {
  const std::string root = scratch.dir.string();
  const std::string home = platform::Paths::homeDirectoryForUser(processUser()).value_or("/");
  const platform::PlistDict resource{
      {"ApplicationUserDefault", root + "/prefs%@/Velmor.plist"},
      {"InteractiveBackupFolderPath", root + "/share%@/%@/InteractiveBackup"},
      {"DedupBackupsetSize", root + "/share%@/%@/DedupBackupsetSize.plist"},
      {"PermissionDeniedFolderFilePath", root + "/share%@/%@/PermissionDenied.plist"},
      {"UserProfileDefaultExclusions",
       platform::PlistArray{"%@/.cache", "%@/.local/share/Trash", "/var/cache", "/var/log"}},
      {"InteractiveTraceFilePath", root + "/interactive-trace.log"},
      {"DeduplicationTraceFilePath", root + "/dedup-trace.log"},
  };
  platform::PropertyList::writeFile(root + "/Localizable.plist", platform::PlistValue(resource));
  platform::PropertyList::writeFile(
      root + "/Settings.plist", platform::PlistValue(platform::PlistDict{{"BackupSetWalkFolderPause", "0"},
                                                                         {"BackupSetWalkFilePause", "0"}}));
  const std::string tree = kTree;
  const platform::PlistDict record{
      {"Default Exclusion", platform::PlistDict{{"/var/tmp", true}, {tree + "/folder-1/none", true}}},
      {"User specified Exclusion",
       platform::PlistDict{{tree + "/folder-" + std::to_string(kExcludedFolder), true},
                           {tree + "/folder-12/file-12345.txt", true},
                           {tree + "/folder-54/file-54321.txt", true}}},
      {"Partial File Exclusion", platform::PlistDict{{"99.txt", true}, {"~lock", true}}},
      {"enableExcludeHiddenFilesKey", true},
  };
  fs::create_directories(root + "/prefs" + home);
  platform::PropertyList::writeFile(root + "/prefs" + home + "/Velmor.plist",
                                    platform::PlistValue(platform::PlistDict{{kAccount, record}}));
  setenv("VELMOR_BUNDLE_DIR", root.c_str(), 1);
  platform::Bundle::main().reloadForTesting();
  velmor::Settings::shared().reloadForTesting();
}

// Counts the lists and the paths in them; nothing else.
class ListCounter : public velmor::daemon::VelmorOperationProcessesFilesCreatorProtocol {
 public:
  std::shared_ptr<velmor::daemon::VelmorOperationDataModel> model =
      std::make_shared<velmor::daemon::VelmorOperationDataModel>();
  std::uint64_t lists = 0;
  std::uint64_t complete = 0;
  bool failed = false;

  std::shared_ptr<velmor::daemon::VelmorOperationDataModel> operationData() override { return model; }
  void didCreateFileWithIndex(std::uint64_t, const velmor::daemon::CumulativeStatistics&,
                              const std::string&) override {
    ++lists;
  }
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>&) override { ++complete; }
  void didRefuseFileForInputList(const velmor::daemon::InputListRefusal&) override {}
  void didFailToWriteInputFile(const std::string&, const std::string&) override { failed = true; }
};

void makeListsOnce(const std::string& work, benchmark::State* state) {
  fs::remove_all(work);
  fs::create_directories(work);
  ListCounter counter;
  counter.model->setOperationType(0);
  counter.model->setOperationNameForTrace("OnlineBackup");
  velmor::daemon::VelmorEnumerationBackupProcessesFilesCreator creator;
  creator.setDelegate(&counter);
  creator.setUserName(kAccount);
  creator.setProfileName(processUser());
  creator.setPathForOperationFolder(work);
  creator.setTraceWriter([](std::string_view, bool) {});
  creator.setOperationSet({kTree});
  creator.initializeExcludeController();
  if (state) state->ResumeTiming();
  creator.startProcessFileCreation();
  if (state) state->PauseTiming();
  const std::uint64_t expected = expectedFiles();
  if (counter.failed || counter.complete != 1 || creator.totalFilesWriteIntoInputFile() != expected ||
      counter.lists != (expected + 999) / 1000) {
    std::fprintf(stderr, "lists %llu, paths %llu of %llu\n", static_cast<unsigned long long>(counter.lists),
                 static_cast<unsigned long long>(creator.totalFilesWriteIntoInputFile()),
                 static_cast<unsigned long long>(expected));
    if (state) state->SkipWithError("the lists do not hold what the rules let through");
  }
}

void runFind(const std::string& list) {
  benchsupport::runQuietly({"find", kTree, "-printf", "%p %s %T@\n"}, list);
}

benchsupport::BenchScratch* scratch = nullptr;

void BM_BackupSetLists(benchmark::State& state) {
  const std::string work = (scratch->dir / "work").string();
  for (auto _ : state) {
    state.PauseTiming();
    makeListsOnce(work, &state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_BackupSetLists)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FindPrintf(benchmark::State& state) {
  const std::string list = (scratch->dir / "find-list").string();
  for (auto _ : state) runFind(list);
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<benchsupport::BenchScratch> holder;
  return benchsupport::compareInRounds(
      argc, argv, "BackupSetWalkBench",
      [&] {
        holder = std::make_unique<benchsupport::BenchScratch>("velmor-bench-backup-set");
        scratch = holder.get();
        ensureTree();
        useResource(*holder);
        // Both read the tree once first, so both are measured with its folders and inodes cached.
        runFind((holder->dir / "find-list").string());
        makeListsOnce((holder->dir / "work").string(), nullptr);
      },
      {{"backup-set walk and lists, 1M files", "find -printf '%p %s %T@\\n'", kListsName, kFindName,
        benchsupport::atMost(1.3)}});
}
