// The checksum runs of a dedup account over about 2 GiB (512 files of 4 MiB): lists of at most 4,000
// files through the storage utility, its output parsed and stored in the file database; beside, in the
// same run, `md5sum` over the same files. Prints both rates and their ratio (goal: at least 0.9). The
// utility is the stand-in, named by VELMOR_BENCH_CHECKSUM_UTILITY (a test build makes it). The files are
// made once and kept in /tmp for later runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "bench/DedupBenchHost.h"
#include "common/db/DataBaseController.h"
#include "daemon/dedup/DedupChecksumPass.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "platform/PropertyList.h"

// Times the same 2 GiB of files through the enumeration's checksum command and through a spawned
// md5sum, then prints how the two rates compare. main does the untimed work first: the file tree,
// a scratch home and settings, the database, one enumeration walk and the input lines. It leaves
// the enumeration and the lines in namespace variables, since a registered benchmark function
// receives nothing but its state; both must be filled before the benchmarks start. RatioReporter
// collects the time of each side as it finishes, and main asks it for the ratio at the end.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 512;
// 4,194,304 bytes. Being a size_t, it makes kFiles * kFileBytes a size_t product as well: 512
// files give 2,147,483,648, one more than a 32-bit int can hold.
constexpr std::size_t kFileBytes = 4u << 20;
constexpr const char* kTree = "/tmp/velmor-bench-checksum-2g";
constexpr const char* kAccount = "bench";

std::string filePath(int n) { return std::string(kTree) + "/file-" + std::to_string(n) + ".bin"; }

void ensureFiles() {
  // The last file stands for the whole tree, because the tree gets its final name only once every
  // file is written. Sizes are not compared, so a new kFileBytes needs a new kTree.
  if (fs::exists(filePath(kFiles - 1))) return;
  // A sibling of kTree, so the closing rename stays within one file system and moves the tree in
  // one step.
  std::string partial = std::string(kTree) + ".partial-XXXXXX";
  if (!::mkdtemp(partial.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(partial.c_str(), 0755);
  std::fprintf(stderr, "Making %d files of %zu bytes in %s (once)...\n", kFiles, kFileBytes, kTree);
  // The fixed seed gives the same bytes whenever the tree is made, and the generator runs on from
  // file to file, so the files differ from one another.
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(kFileBytes / sizeof(std::uint64_t));
  for (int n = 0; n < kFiles; ++n) {
    for (auto& word : block) word = random();
    const std::string path = partial + "/file-" + std::to_string(n) + ".bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, block.data(), kFileBytes) != static_cast<ssize_t>(kFileBytes))
      throw std::runtime_error("write failed");
    ::close(fd);
  }
  // rename cannot replace a folder that still has entries, so a tree lacking its last file is
  // cleared first.
  fs::remove_all(kTree);
  if (::rename(partial.c_str(), kTree) != 0) throw std::runtime_error("rename failed");
}

benchsupport::BenchScratch* scratch = nullptr;
std::string profile;
std::shared_ptr<velmor::daemon::DedupFileEnumeration> enumeration;
std::vector<std::string> lines;

void BM_ChecksumRuns(benchmark::State& state) {
  for (auto _ : state)
    if (!enumeration->checksum().invokeCheckSumCalculationCommand(lines)) state.SkipWithError("a run failed");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFiles * kFileBytes));
}
// The fixed count gives both sides three passes, instead of letting the library choose a number
// for each.
BENCHMARK(BM_ChecksumRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Md5sum(benchmark::State& state) {
  std::vector<std::string> argv = {"md5sum"};
  for (int n = 0; n < kFiles; ++n) argv.push_back(filePath(n));
  std::vector<char*> args;
  // These pointers lead into the strings of argv, which must stay unchanged until the last spawn.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "md5sum", &actions, nullptr, args.data(), environ) != 0)
      state.SkipWithError("md5sum could not be started");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFiles * kFileBytes));
}
// The hashing happens in a child process, whose work this process's own CPU time leaves out; wall
// time includes it.
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keyed by the bare function name, without the suffixes that the iteration and real-time
    // settings add. A failed run leaves no entry, which printRatio reports as a failure.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  // Both sides read the same bytes, so the ratio of rates is the inverse ratio of times: 1,000 ms
  // for the checksum runs and 950 ms for md5sum give 0.95, which meets the goal.
  void printRatio() const {
    const auto runs = times_.find("BM_ChecksumRuns"), md5 = times_.find("BM_Md5sum");
    if (runs == times_.end() || md5 == times_.end() || runs->second <= 0) {
      benchsupport::printFailure(kHotPath, kBaseline, "a run did not finish");
      return;
    }
    std::printf("\nchecksum runs %.0f ms, md5sum %.0f ms: rate ratio %.2f (goal: at least 0.9)\n", runs->second,
                md5->second, md5->second / runs->second);
    // One figure: each side is the mean of its three runs, measured one after the other.
    benchsupport::printResult(kHotPath, kBaseline, {md5->second / runs->second}, benchsupport::atLeast(0.9));
  }
  static constexpr const char* kHotPath = "checksum pass, rate";
  static constexpr const char* kBaseline = "md5sum of the same files";

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* utility = std::getenv("VELMOR_BENCH_CHECKSUM_UTILITY");
  if (!utility || !fs::exists(utility)) {
    std::fprintf(stderr, "set VELMOR_BENCH_CHECKSUM_UTILITY to the storage-utility stand-in of a test build\n");
    benchsupport::printFailure(RatioReporter::kHotPath, RatioReporter::kBaseline,
                               "no storage-utility stand-in (VELMOR_BENCH_CHECKSUM_UTILITY; build the tests first)");
    return 2;
  }
  ensureFiles();
  benchsupport::BenchScratch dir("velmor-bench-checksum");
  scratch = &dir;
  const passwd* self = ::getpwuid(::geteuid());
  profile = self ? self->pw_name : "root";
  const std::string home = (dir.dir / "home").string();
  fs::create_directories(home + "/.local/share/velmor/bench");
  // The path has to fit the BackupsetPath pattern below, with home and kAccount in its two places;
  // the "bench" folder therefore changes together with kAccount.
  platform::PropertyList::writeFile(home + "/.local/share/velmor/bench/BackupSet.plist",
                                    platform::PlistValue(platform::PlistArray{std::string(kTree)}), 0600);
  setenv("VELMOR_STANDIN_SERVER", (dir.dir / "server").c_str(), 1);
  // Comes before the database and the enumeration are made, so both start with the reloaded bundle
  // and settings.
  dir.useResource({{"LDB_NEW_Folder", dir.dir.string() + "/filedb%@/%@"},
                   {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
                   {"RootUserFolder", dir.dir.string() + "/users/%@"},
                   {"ExecuterPathDedupZTS", utility},
                   {"ExecuterPathZTS", utility}});
  auto db = std::make_shared<velmor::DataBaseController>(kAccount, profile);
  db->initializeMainDataBase(true);
  db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false);
  velmor::daemon::DedupEnumerationOptions options;
  options.homeFolder = home;
  options.walkerFolderPause = 0;
  options.walkerFilePause = 0;
  options.pacedFolderPause = 0;
  options.pacedFilePause = 0;
  options.backupTimerWait = std::chrono::milliseconds(0);
  enumeration = velmor::daemon::DedupFileEnumeration::create(options);
  // The rows come from a storage-service walk (no pass of its own); the runs are then timed alone.
  auto host = std::make_shared<benchsupport::DedupBenchHost>(db, 0);
  enumeration->setMainController(host);
  enumeration->setUserName(kAccount);
  enumeration->setProfileName(profile);
  enumeration->startEnumeration();
  // Built once here, so the cost of making the lines stays out of the timed runs; a file that
  // yields no line is left out.
  for (int n = 0; n < kFiles; ++n)
    if (auto line = velmor::daemon::DedupChecksumPass::inputLine(filePath(n), 0)) lines.push_back(*line);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  enumeration->stopEnumeration();
  // The variable would otherwise keep its reference until after main, when dir has already removed
  // the scratch folder.
  enumeration.reset();
  return 0;
}
