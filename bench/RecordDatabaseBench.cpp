// Merging 1,000,000 INSERT rows from 100 change files into an empty record database, as the per-account
// update does (the copy of the record database, then the merge of the folder), beside the sqlcipher shell's
// CSV import of the same rows into a FILE_TABLE of the same schema: the change files and the CSV are made
// untimed, each round on new files, the sides alternating. Prints the ratio of the times (the merge over
// the import), median and spread; the goal is at most 1.5. The shell comes from VELMOR_SQLCIPHER_SHELL,
// else "sqlcipher" on the PATH.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/BenchRounds.h"
#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/db/VDDatabaseWrapper.h"

namespace {

using velmor::VDDatabaseWrapper;
using Scratch = benchsupport::BenchScratch;

constexpr int kRounds = 3;
constexpr int kRows = 1'000'000;
constexpr int kFiles = 100;
constexpr int kPerFile = kRows / kFiles;

std::string storedPath(int i) {
  return "\\\\Mac\\Users\\ann\\folder" + std::to_string(i % 1000) + "\\file-" + std::to_string(i) + ".txt";
}

// The record database, empty, and the change files waiting beside it (not timed).
void prepareFolder(const std::string& folder) {
  VDDatabaseWrapper wrapper;
  wrapper.setPause([](std::chrono::milliseconds) {});
  wrapper.initializeDatabaseAtPath(folder, "ann", true, nullptr);
  wrapper.closeDatabase();
  for (int f = 0; f < kFiles; ++f) {
    wrapper.initializeDatabaseAtPath(folder, "ann", false, nullptr);
    wrapper.beginTransaction();
    for (int i = f * kPerFile; i < (f + 1) * kPerFile; ++i)
      wrapper.insertRecord({storedPath(i), "2024-05-01 10:00:00 +0000", i, "NA", "NA", 0, "bk", "NA"}, false, false);
    wrapper.commitTransaction();
    wrapper.unInitializeDatabase();
  }
}

benchsupport::Timing throughMerge() {
  Scratch scratch;
  const std::string folder = (scratch.dir / "LDB").string();
  prepareFolder(folder);
  std::string error;
  bool merged = false;
  const auto timing = benchsupport::timingOf([&] {
    std::filesystem::create_directories(scratch.dir / "LDBMerge");
    std::filesystem::copy_file(VDDatabaseWrapper::masterPath(folder, "ann"), scratch.dir / "LDBMerge/ann.dk");
    VDDatabaseWrapper wrapper;
    merged = wrapper.cleanupDatabaseAtPath(folder, "ann", &error);
  });
  if (!merged) throw std::runtime_error("merge failed: " + error);
  return timing;
}

benchsupport::Timing throughShell() {
  Scratch scratch;
  const auto database = scratch.dir / "shell.dk";
  const auto csv = scratch.dir / "rows.csv";
  {
    std::ofstream out(csv);
    for (int i = 0; i < kRows; ++i)
      out << '"' << storedPath(i) << "\",2024-05-01 10:00:00 +0000," << i << ",NA,NA,0,bk,NA\n";
  }
  const auto script = scratch.dir / "import.sql";
  {
    std::ofstream out(script);
    out << VDDatabaseWrapper::kCreateFileTable << ";\n.mode csv\n.import " << csv.string() << " FILE_TABLE\n";
  }
  const char* shell = std::getenv("VELMOR_SQLCIPHER_SHELL");
  return benchsupport::timingOf([&] {
    benchsupport::runQuietly({shell && *shell ? shell : "sqlcipher", database.string()}, "/dev/null", script.string());
  });
}

void BM_RecordDatabaseMerge(benchmark::State& state) {
  for (auto _ : state) {
    const benchsupport::SideBySide what{"record database update, 1M rows", "the sqlcipher shell's import of the same rows",
                                        "at most 1.5", [](double x) { return x <= 1.5; }};
    const auto ratios = benchsupport::compareSideBySide(what, benchsupport::benchRounds(kRounds), throughMerge,
                                                      throughShell);
    if (!benchsupport::recordIn(state, ratios)) break;
  }
}
BENCHMARK(BM_RecordDatabaseMerge)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
