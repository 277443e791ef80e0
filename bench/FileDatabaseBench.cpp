// Inserting 1,000,000 file records in batches through the database queue and paging them back out by row
// key, beside the same rows loaded with the sqlcipher shell's CSV import and read back by the shell.
// The shell comes from VELMOR_SQLCIPHER_SHELL, else "sqlcipher" on the PATH.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchScratch.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/FileDatabaseSchema.h"

namespace {

using velmor::Database;
using velmor::DatabaseQueue;
using velmor::FileDatabaseSchema;

constexpr int kRows = 1'000'000;
constexpr int kBatch = 10'000;
constexpr int kFolders = 1'000;
constexpr int kPage = 4'000;

using Scratch = benchsupport::BenchScratch;

std::string fileName(int i) { return "'file-" + std::to_string(i) + ".txt'"; }

void makeSchema(Database& db) {
  FileDatabaseSchema::Options options;
  options.rootRow = true;
  FileDatabaseSchema::create(db, options, FileDatabaseSchema::recreateMainLines("bench", 1), [](const std::string&) {});
  db.beginTransaction();
  for (int f = 0; f < kFolders; ++f) {
    db.executeUpdate("INSERT INTO dkfolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) VALUES (?,?,?,?)",
                     {"'/data/folder" + std::to_string(f) + "/'", "", 1024, "0"});
  }
  db.commit();
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Our path: batched inserts on the queue, then pages by row key.
double throughQueue(const std::string& path, std::int64_t& paged) {
  auto queue = DatabaseQueue::databaseQueueWithPath(path);
  queue->inDatabase([](Database& db) { makeSchema(db); });
  const auto start = std::chrono::steady_clock::now();
  for (int first = 0; first < kRows; first += kBatch) {
    queue->inTransaction([first](Database& db, bool&) {
      for (int i = first; i < first + kBatch; ++i) {
        db.executeUpdate(
            "INSERT INTO dkfile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, "
            "BACKUP_STATUS, BKSET_NAME, HASH_VALUE, THUMB, EXCLUDED) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
            {2 + i % kFolders, fileName(i), "01-02-2024 10:00:00", i, "", "NA", "NA", 1,
             "Default Backupset_bench", "", 0, 0});
      }
    });
    queue->inDatabase([](Database& db) { db.shrinkMemory(); });
  }
  std::int64_t last = 0;
  paged = 0;
  for (bool more = true; more;) {
    more = false;
    queue->inDatabase([&](Database& db) {
      auto rs = db.executeQuery(
          "SELECT f.FILEID, d.NAME, f.NAME, f.FILE_SIZE FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID "
          "WHERE f.FILEID > ? ORDER BY f.FILEID LIMIT " + std::to_string(kPage),
          {last});
      while (rs && rs->next()) {
        last = rs->longLongIntForColumnIndex(0);
        benchmark::DoNotOptimize(rs->stringForColumnIndex(1) + rs->stringForColumnIndex(2));
        ++paged;
        more = true;
      }
    });
  }
  return seconds(start);
}

// The shell's path: the same schema, a CSV of the same rows imported, then every row read back.
double throughShell(const Scratch& scratch, const std::string& path) {
  {
    auto queue = DatabaseQueue::databaseQueueWithPath(path);
    queue->inDatabase([](Database& db) { makeSchema(db); });
  }
  const auto csv = scratch.dir / "rows.csv";
  {
    std::ofstream out(csv);
    for (int i = 0; i < kRows; ++i) {
      out << (i + 1) << ',' << (2 + i % kFolders) << ",\"" << fileName(i) << "\",01-02-2024 10:00:00," << i
          << ",,NA,NA,1,Default Backupset_bench,,0,0,0,,\n";
    }
  }
  const auto script = scratch.dir / "import.sql";
  {
    std::ofstream out(script);
    out << ".mode csv\n.import " << csv.string() << " dkfile\n.mode list\n.output /dev/null\n"
        << "SELECT f.FILEID, d.NAME, f.NAME, f.FILE_SIZE FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID "
           "ORDER BY f.FILEID;\n";
  }
  const char* shell = std::getenv("VELMOR_SQLCIPHER_SHELL");
  const std::string command =
      std::string(shell && *shell ? shell : "sqlcipher") + " " + path + " < " + script.string();
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds(start);
}

void BM_FileRecordsInsertAndPage(benchmark::State& state) {
  for (auto _ : state) {
    Scratch scratch;
    std::int64_t paged = 0;
    const double ours = throughQueue((scratch.dir / "queue.dk").string(), paged);
    const double shell = throughShell(scratch, (scratch.dir / "shell.dk").string());
    state.SetIterationTime(ours);
    state.counters["rows_paged"] = static_cast<double>(paged);
    state.counters["queue_s"] = ours;
    state.counters["shell_s"] = shell;
    state.counters["ratio"] = shell > 0 ? ours / shell : 0;
    std::printf("file records: queue %.2f s, sqlcipher shell import %.2f s, ratio %.2f\n", ours, shell,
                shell > 0 ? ours / shell : 0.0);
  }
}
BENCHMARK(BM_FileRecordsInsertAndPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
