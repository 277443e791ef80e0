// Merging 1,000,000 INSERT rows from 100 change files into an empty record database, as the per-account
// update does (the copy of the record database, then the merge of the folder), beside the sqlcipher shell's
// CSV import of the same rows into a FILE_TABLE of the same schema, in the same run; printed as a ratio.
// The shell comes from VELMOR_SQLCIPHER_SHELL, else "sqlcipher" on the PATH.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchScratch.h"
#include "common/db/VDDatabaseWrapper.h"

namespace {

using velmor::VDDatabaseWrapper;
using Scratch = benchsupport::BenchScratch;

constexpr int kRows = 1'000'000;
constexpr int kFiles = 100;
constexpr int kPerFile = kRows / kFiles;

std::string storedPath(int i) {
  return "\\\\Mac\\Users\\ann\\folder" + std::to_string(i % 1000) + "\\file-" + std::to_string(i) + ".txt";
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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

double throughMerge(const Scratch& scratch) {
  const std::string folder = (scratch.dir / "LDB").string();
  prepareFolder(folder);
  const auto start = std::chrono::steady_clock::now();
  std::filesystem::create_directories(scratch.dir / "LDBMerge");
  std::filesystem::copy_file(VDDatabaseWrapper::masterPath(folder, "ann"), scratch.dir / "LDBMerge/ann.dk");
  VDDatabaseWrapper wrapper;
  std::string error;
  if (!wrapper.cleanupDatabaseAtPath(folder, "ann", &error)) std::fprintf(stderr, "merge failed: %s\n", error.c_str());
  return seconds(start);
}

double throughShell(const Scratch& scratch) {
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
  const std::string command =
      std::string(shell && *shell ? shell : "sqlcipher") + " " + database.string() + " < " + script.string();
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds(start);
}

void BM_RecordDatabaseMerge(benchmark::State& state) {
  for (auto _ : state) {
    Scratch scratch;
    const double ours = throughMerge(scratch);
    const double shell = throughShell(scratch);
    state.SetIterationTime(ours);
    state.counters["merge_s"] = ours;
    state.counters["shell_s"] = shell;
    state.counters["ratio"] = shell > 0 ? ours / shell : 0;
    std::printf("record database: merge %.2f s, sqlcipher shell import %.2f s, ratio %.2f\n", ours, shell,
                shell > 0 ? ours / shell : 0.0);
  }
}
BENCHMARK(BM_RecordDatabaseMerge)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
