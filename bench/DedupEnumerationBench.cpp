// The walk of a dedup account's backup set into its kept file table over 1,000,000 empty files in 1,000
// folders: first into an empty database, then an unchanged re-run; beside, in the same run,
// `find <tree> -type f -printf '%p\t%s\t%T@\n'` and the sqlcipher shell's `.import` of that list into a
// table. In alternating rounds: the unchanged re-run against the first run (the goal is at most 0.2) and
// against find (at most 1.3); then the import once, for the first run's comparison with find + import (at
// most 1.5) by hand. The tree is made once and kept in /tmp for later runs. Walker pauses are 0.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "bench/BenchTree.h"
#include "bench/DedupBenchHost.h"
#include "common/db/DataBaseController.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "platform/PropertyList.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 1'000;
constexpr const char* kTree = "/tmp/velmor-bench-dedup-1m";
constexpr const char* kAccount = "bench";

void ensureTree() { benchsupport::ensureFlatTree(kTree, kFolders, kFilesPerFolder); }

void run(const std::vector<std::string>& argv, const std::string& output, const std::string& input = "") {
  benchsupport::runQuietly(argv, output, input);
}

benchsupport::BenchScratch* scratch = nullptr;
std::string profile;

std::shared_ptr<velmor::DataBaseController> freshDatabase() {
  auto db = std::make_shared<velmor::DataBaseController>(kAccount, profile);
  db->initializeMainDataBase(true);
  db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false);
  return db;
}

void walkOnce(const std::shared_ptr<velmor::DataBaseController>& db) {
  velmor::daemon::DedupEnumerationOptions options;
  options.homeFolder = (scratch->dir / "home").string();
  options.walkerFolderPause = 0;
  options.walkerFilePause = 0;
  options.pacedFolderPause = 0;
  options.pacedFilePause = 0;
  options.backupTimerWait = std::chrono::milliseconds(0);
  auto e = velmor::daemon::DedupFileEnumeration::create(options);
  // A storage-service account: the walk and its inserts, no checksum pass.
  e->setMainController(std::make_shared<benchsupport::DedupBenchHost>(db, 0));
  e->setUserName(kAccount);
  e->setProfileName(profile);
  e->startEnumeration();
}

void BM_DedupFirstRun(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = freshDatabase();
    state.ResumeTiming();
    walkOnce(db);
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_DedupFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DedupUnchangedRerun(benchmark::State& state) {
  auto db = freshDatabase();
  walkOnce(db);
  for (auto _ : state) walkOnce(db);
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_DedupUnchangedRerun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FindList(benchmark::State& state) {
  const std::string list = (scratch->dir / "find-list").string();
  for (auto _ : state) run({"find", kTree, "-type", "f", "-printf", "%p\t%s\t%T@\n"}, list);
}
BENCHMARK(BM_FindList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SqlcipherImport(benchmark::State& state) {
  const std::string list = (scratch->dir / "find-list").string();
  const std::string script = (scratch->dir / "import.sql").string();
  std::ofstream(script) << ".mode tabs\nCREATE TABLE f (path TEXT, size INTEGER, mtime REAL);\n.import " << list
                        << " f\n";
  for (auto _ : state) {
    state.PauseTiming();
    const std::string database = (scratch->dir / "import.db").string();
    fs::remove(database);
    state.ResumeTiming();
    run({"sqlcipher", database}, "/dev/null", script);
  }
}
BENCHMARK(BM_SqlcipherImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<benchsupport::BenchScratch> holder;
  return benchsupport::compareInRounds(
      argc, argv, "DedupEnumerationBench",
      [&] {
        ensureTree();
        holder = std::make_unique<benchsupport::BenchScratch>("velmor-bench-dedup");
        scratch = holder.get();
        const passwd* self = ::getpwuid(::geteuid());
        profile = self ? self->pw_name : "root";
        const std::string home = (holder->dir / "home").string();
        fs::create_directories(home + "/.local/share/velmor/bench");
        platform::PropertyList::writeFile(home + "/.local/share/velmor/bench/BackupSet.plist",
                                          platform::PlistValue(platform::PlistArray{std::string(kTree)}),
                                          0600);
        holder->useResource({{"LDB_NEW_Folder", holder->dir.string() + "/filedb%@/%@"},
                             {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
                             {"RootUserFolder", holder->dir.string() + "/users/%@"}});
        // The tree's folders and inodes cached before the first round.
        run({"find", kTree, "-type", "f", "-printf", "%p\t%s\t%T@\n"}, (holder->dir / "find-list").string());
      },
      {{"unchanged re-enumeration with the walk, 1M files", "the first enumeration", "BM_DedupUnchangedRerun",
        "BM_DedupFirstRun", benchsupport::atMost(0.2)},
       {"unchanged dedup re-run, 1M files", "find -type f -printf '%p\\t%s\\t%T@\\n'",
        "BM_DedupUnchangedRerun", "BM_FindList", benchsupport::atMost(1.3)}},
      3);
}
