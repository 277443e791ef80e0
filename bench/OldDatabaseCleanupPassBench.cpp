// The archive-cleanup pass over an old listing database of 1,000,000 rows whose paths lie in a generated
// tree (half of them present on disk), with the pauses between pages at 0, beside the sqlcipher shell's
// SELECT of the same paths into a file followed by a plain stat loop over them, in the same run, both after
// one untimed look at every path.
// The shell comes from VELMOR_SQLCIPHER_SHELL, else "sqlcipher" on the PATH.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchScratch.h"
#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 1000;  // half of them are made on disk

// A clock whose waits end at once.
class ImmediateClock final : public platform::Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  SystemTime systemNow() const override { return std::chrono::system_clock::now(); }
  WakeupId callAt(SteadyTime, Callback fire) override {
    fire();
    return 1;
  }
  void cancel(WakeupId) override {}
};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string localPath(const fs::path& tree, int folder, int file) {
  return (tree / ("d" + std::to_string(folder)) / ("f" + std::to_string(file) + ".txt")).string();
}

void makeFixture(const fs::path& dir, const fs::path& tree) {
  velmor::Database db((dir / "bench.dk").string());
  db.openWithOutKey();
  db.executeUpdate(velmor::VDDatabaseWrapper::kCreateFileTable);
  db.beginTransaction();
  for (int folder = 0; folder < kFolders; ++folder) {
    fs::create_directories(tree / ("d" + std::to_string(folder)));
    for (int file = 0; file < kFilesPerFolder; ++file) {
      const std::string local = localPath(tree, folder, file);
      if (file % 2 == 0) std::ofstream{local};
      std::string stored = "\\\\Mac";
      for (const char c : local) stored += c == '/' ? '\\' : c;
      db.executeUpdate("INSERT INTO FILE_TABLE VALUES (?, 'd', 1, 'NA', 'NA', 0, 'NA', 'NA')", {stored});
    }
  }
  db.commit();
  db.close();
}

void BM_OldDatabaseCleanupPass(benchmark::State& state) {
  for (auto _ : state) {
    benchsupport::BenchScratch scratch("velmor-cleanup-pass");
    const fs::path tree = scratch.dir / "tree";
    makeFixture(scratch.dir, tree);

    // The first look-up of a missing name searches its folder on disk and later ones find it cached: both
    // measured sides come after one untimed look at every path.
    {
      struct stat facts {};
      for (int folder = 0; folder < kFolders; ++folder)
        for (int file = 0; file < kFilesPerFolder; ++file) ::lstat(localPath(tree, folder, file).c_str(), &facts);
    }
    velmor::VDDatabaseWrapper pass;
    pass.setMpcName("/Mac");
    pass.setClock(std::make_shared<ImmediateClock>());
    pass.setCleanupTrace([](const std::string&) {});
    pass.setCleanupLists({(scratch.dir / "total.txt").string(), (scratch.dir / "deleted.txt").string(),
                          (scratch.dir / "thumbs.txt").string()});
    auto start = std::chrono::steady_clock::now();
    pass.SelectAllFilesWithPathLike(scratch.dir.string(), "bench", "\\\\Mac", false);
    const double ours = seconds(start);

    const char* shell = std::getenv("VELMOR_SQLCIPHER_SHELL");
    const fs::path out = scratch.dir / "shell.txt";
    const std::string command = std::string(shell && *shell ? shell : "sqlcipher") + " " +
                                (scratch.dir / "bench.dk").string() + " 'SELECT FILEPATH FROM FILE_TABLE' > " +
                                out.string();
    start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("the sqlcipher shell did not run");
    std::size_t present = 0;
    {
      std::ifstream lines(out);
      struct stat facts {};
      for (std::string line; std::getline(lines, line);) {
        std::string local = line.substr(5);
        for (char& c : local)
          if (c == '\\') c = '/';
        if (::lstat(local.c_str(), &facts) == 0) ++present;
      }
    }
    const double baseline = seconds(start);
    state.SetIterationTime(ours);
    state.counters["rows_per_s"] = kFolders * kFilesPerFolder / ours;
    state.counters["pass_s"] = ours;
    state.counters["shell_and_stat_s"] = baseline;
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;
    std::printf("cleanup pass: %.2f s (%.0f rows/s), shell SELECT + stat %.2f s (%zu present), ratio %.2f\n", ours,
                kFolders * kFilesPerFolder / ours, baseline, present, baseline > 0 ? ours / baseline : 0.0);
  }
}
BENCHMARK(BM_OldDatabaseCleanupPass)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
