// The cleanup rebuild's output step over 1,000,000 listing lines (1,000 folders of 1,000 files), as the
// storage utility's search prints them, into a fresh cleanup table put in place as the rebuild does it; beside, in the same run, the sqlcipher
// shell's `.import` of the same paths into a table. Prints both times and the ratio (goal: at most 2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "common/db/DataBaseController.h"
#include "daemon/dedup/CleanupListingRecorder.h"
#include "daemon/dedup/CleanupTableBuild.h"

// Builds one synthetic listing in memory and its plain paths on disk, then times two ways of
// turning it into a database table. One benchmark feeds the in-memory chunks through a recorder
// into a new table and commits it; the other starts the sqlcipher shell on a script that imports
// the path file. Both depend on globals that main fills before any benchmark runs. The custom
// reporter keeps each benchmark's time as it is reported, so the ratio can be printed only after
// the run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 1'000;
constexpr const char* kAccount = "bench";
// About what the runner hands over at once: whole lines, a pipe's worth.
constexpr std::size_t kChunk = 64 * 1024;

// Points at a local of main, so it is valid only while main runs.
benchsupport::BenchScratch* scratch = nullptr;
std::string profile;
std::vector<std::string> chunks;

std::string serverName(int folder, int file) {
  return "/BenchMac/home/bench/folder-" + std::to_string(folder) + "/file-" + std::to_string(file) + ".txt";
}

void makeListing() {
  std::ofstream paths(scratch->dir / "paths");
  std::string chunk;
  for (int d = 0; d < kFolders; ++d) {
    for (int f = 0; f < kFilesPerFolder; ++f) {
      // The file number runs on across folders, so no two names are equal: folder 2, file 5 gives
      // file-2005.
      const std::string name = serverName(d, d * kFilesPerFolder + f);
      chunk += "<item fname=\"" + name + "\" size=\"4096\" file_ver=\"1\" mod_time=\"1700000000\" in_trash=\"0\" "
               "ref_id=\"" + std::to_string(f) + "\" restype=\"F\" />\n";
      // Checked only after a whole line is appended, so no line is split and a chunk may exceed
      // kChunk by less than one line. The clear() gives the moved-from string a known empty state.
      if (chunk.size() >= kChunk) chunks.push_back(std::move(chunk)), chunk.clear();
      // Searching from index 1 skips the leading slash and finds the one after the first
      // component, so "/BenchMac/home/bench/..." is written as "/home/bench/...".
      paths << name.substr(name.find('/', 1)) << '\n';
    }
  }
  if (!chunk.empty()) chunks.push_back(std::move(chunk));
}

void run(const std::vector<std::string>& argv, const std::string& output, const std::string& input) {
  std::vector<char*> args;
  // The pointers borrow the strings in argv, which must stay unchanged until the spawn call
  // returns.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(argv[0] + " could not be started");
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS is read.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

void BM_RebuildOutputStep(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_shared<velmor::DataBaseController>(kAccount, profile);
    db->initializeMainDataBase(false);
    state.ResumeTiming();
    // As the rebuild does it: a new table in a file of its own, put in place once complete.
    auto build = velmor::daemon::CleanupTableBuild::begin(db);
    if (!build) {
      state.SkipWithError("the new table could not be started");
      break;
    }
    velmor::daemon::CleanupListingRecorder recorder(
        false, [&](std::vector<std::string> batch) { return build->store(std::move(batch), profile); });
    for (const auto& chunk : chunks)
      if (!recorder.addOutput(chunk)) state.SkipWithError("a batch was refused");
    // Must precede commit(), because the recorder may still hold a last batch that has not reached
    // store().
    if (!recorder.finish()) state.SkipWithError("the last batch was refused");
    if (!build->commit()) state.SkipWithError("the new table was not put in place");
    state.PauseTiming();
    build.reset();
    db.reset();
    fs::remove_all(scratch->dir / "filedb-production");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_RebuildOutputStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_SqlcipherImport(benchmark::State& state) {
  const std::string script = (scratch->dir / "import.sql").string();
  // The temporary stream is closed at the end of this statement, so the script is fully on disk
  // before the shell reads it.
  std::ofstream(script) << "CREATE TABLE f (path TEXT);\n.import " << (scratch->dir / "paths").string() << " f\n";
  const std::string database = (scratch->dir / "import.db").string();
  for (auto _ : state) {
    state.PauseTiming();
    // A database left by the previous iteration would already contain table f, and CREATE TABLE
    // would fail.
    fs::remove(database);
    state.ResumeTiming();
    run({"sqlcipher", database}, "/dev/null", script);
  }
}
// The work happens in a child process, so wall time is what measures it; this process's CPU time
// would miss it.
BENCHMARK(BM_SqlcipherImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keyed by the bare function name, without suffixes such as "/iterations:2", so printRatio can
    // look it up directly. Aggregates and failed runs are left out, and with repetitions the last
    // one wins.
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  void printRatio() const {
    auto at = [&](const char* name) { auto it = times_.find(name); return it == times_.end() ? 0.0 : it->second; };
    const double step = at("BM_RebuildOutputStep"), import = at("BM_SqlcipherImport");
    // Without a time for the import, for example when a filter left it out, there is nothing to
    // divide by and no ratio is printed.
    if (import <= 0) return;
    std::printf("\nrebuild output step %.0f ms vs sqlcipher .import %.0f ms: ratio %.2f (goal: at most 2)\n", step,
                import, step / import);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchsupport::BenchScratch dir("velmor-bench-cleanup");
  scratch = &dir;
  const passwd* self = ::getpwuid(::geteuid());
  profile = self ? self->pw_name : "root";
  // Set before any DataBaseController is created, so that these folders resolve inside the scratch
  // directory.
  dir.useResource({{"LDB_PROD_Folder", dir.dir.string() + "/filedb-production%@/%@"},
                   {"LDB_NEW_Folder", dir.dir.string() + "/filedb%@/%@"},
                   {"RootUserFolder", dir.dir.string() + "/users/%@"}});
  makeListing();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio();
  benchmark::Shutdown();
  return 0;
}
