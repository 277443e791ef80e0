// Inserting 1,000,000 file records in batches of 10,000 through the file database's queue, as its bulk
// writers do (each batch one transaction with the bulk work's larger page cache, set back and its memory
// given back after it), then paging them back out by row key; beside a bare loop on SQLite itself: one
// prepared insert bound and stepped for every row, the same batches in transactions, then the same paging
// query, nothing else set. Each side works on a new database of the file database's own schema and folder
// rows, made untimed; the sides alternate. Prints the ratio of the times (ours over the bare loop), median
// and spread, and each side's SQLite memory high-water mark; the goal is at most 1.1.
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/BenchRounds.h"
#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/FileDatabaseSchema.h"

namespace {

using velmor::Database;
using velmor::DatabaseQueue;
using velmor::FileDatabaseSchema;

constexpr int kRounds = 3;
constexpr int kRows = 1'000'000;
constexpr int kBatch = 10'000;
constexpr int kFolders = 1'000;
constexpr int kPage = 4'000;

constexpr const char* kInsert =
    "INSERT INTO dkfile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, "
    "BKSET_NAME, HASH_VALUE, THUMB, EXCLUDED) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char* kLmd = "01-02-2024 10:00:00";
constexpr const char* kLabel = "Default Backupset_bench";
const std::string kPageQuery =
    "SELECT f.FILEID, d.NAME, f.NAME, f.FILE_SIZE FROM dkfile f JOIN dkfolder d ON f.DIRID = d.DIRID "
    "WHERE f.FILEID > ? ORDER BY f.FILEID LIMIT " + std::to_string(kPage);

std::string fileName(int i) { return "'file-" + std::to_string(i) + ".txt'"; }

benchsupport::BenchScratch& scratch() {
  static benchsupport::BenchScratch s("velmor-filedbbench");
  return s;
}

// A new database of the file database's schema and its folder rows, not timed.
std::string freshDatabase(const char* name) {
  const std::string path = (scratch().dir / name).string();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
  auto queue = DatabaseQueue::databaseQueueWithPath(path);
  if (!queue) throw std::runtime_error("cannot open " + path);
  queue->inDatabase([](Database& db) {
    FileDatabaseSchema::Options options;
    options.rootRow = true;
    FileDatabaseSchema::create(db, options, FileDatabaseSchema::recreateMainLines("bench", 1), [](const std::string&) {});
    db.beginTransaction();
    for (int f = 0; f < kFolders; ++f) {
      db.executeUpdate("INSERT INTO dkfolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) VALUES (?,?,?,?)",
                       {"'/data/folder" + std::to_string(f) + "/'", "", 1024, "0"});
    }
    db.commit();
  });
  return path;
}

struct Memory {
  std::int64_t highWater = 0;  // SQLite's heap at its highest during the timed work
};

// Our side: batches through the queue as bulk work, each a transaction; then pages by row key.
benchsupport::Timing throughQueue(Memory& memory) {
  const std::string path = freshDatabase("queue.dk");
  auto queue = DatabaseQueue::databaseQueueWithPath(path);
  std::int64_t paged = 0;
  sqlite3_memory_highwater(1);
  const auto timing = benchsupport::timingOf([&] {
    for (int first = 0; first < kRows; first += kBatch) {
      queue->inTransaction([first](Database& db, bool&) {
        db.beginBulkWork();
        for (int i = first; i < first + kBatch; ++i) {
          db.executeUpdate(kInsert, {2 + i % kFolders, fileName(i), kLmd, i, "", "NA", "NA", 1, kLabel, "", 0, 0});
        }
      });
      queue->inDatabase([](Database& db) { db.endBulkWork(); });
    }
    std::int64_t last = 0;
    for (bool more = true; more;) {
      more = false;
      queue->inDatabase([&](Database& db) {
        auto rs = db.executeQuery(kPageQuery, {last});
        while (rs && rs->next()) {
          last = rs->longLongIntForColumnIndex(0);
          benchmark::DoNotOptimize(rs->stringForColumnIndex(1) + rs->stringForColumnIndex(2));
          ++paged;
          more = true;
        }
      });
    }
  });
  memory.highWater = sqlite3_memory_highwater(0);
  if (paged != kRows) throw std::runtime_error("the queue paged " + std::to_string(paged) + " rows");
  return timing;
}

void check(sqlite3* db, int rc, int expected) {
  if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// Bound without a copy: each text outlives the row's step.
void text(sqlite3_stmt* s, int index, std::string_view value) {
  sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

// The bare loop: SQLite's own calls, one prepared insert, the same batches and query.
benchsupport::Timing bareLoop(Memory& memory) {
  const std::string path = freshDatabase("bare.dk");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  std::int64_t paged = 0;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* page = nullptr;
  try {
    sqlite3_memory_highwater(1);
    const auto timing = benchsupport::timingOf([&] {
      check(db, sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr), SQLITE_OK);
      for (int first = 0; first < kRows; first += kBatch) {
        check(db, sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = first; i < first + kBatch; ++i) {
          const std::string name = fileName(i);
          sqlite3_bind_int64(insert, 1, 2 + i % kFolders);
          text(insert, 2, name);
          text(insert, 3, kLmd);
          sqlite3_bind_int64(insert, 4, i);
          text(insert, 5, "");
          text(insert, 6, "NA");
          text(insert, 7, "NA");
          sqlite3_bind_int64(insert, 8, 1);
          text(insert, 9, kLabel);
          text(insert, 10, "");
          sqlite3_bind_int64(insert, 11, 0);
          sqlite3_bind_int64(insert, 12, 0);
          check(db, sqlite3_step(insert), SQLITE_DONE);
          sqlite3_reset(insert);
        }
        check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
      }
      check(db, sqlite3_prepare_v2(db, kPageQuery.c_str(), -1, &page, nullptr), SQLITE_OK);
      std::int64_t last = 0;
      for (bool more = true; more;) {
        more = false;
        sqlite3_bind_int64(page, 1, last);
        while (sqlite3_step(page) == SQLITE_ROW) {
          last = sqlite3_column_int64(page, 0);
          const auto* folder = reinterpret_cast<const char*>(sqlite3_column_text(page, 1));
          const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(page, 2));
          benchmark::DoNotOptimize(std::string(folder ? folder : "") + (name ? name : ""));
          ++paged;
          more = true;
        }
        sqlite3_reset(page);
      }
    });
    memory.highWater = sqlite3_memory_highwater(0);
    sqlite3_finalize(insert);
    sqlite3_finalize(page);
    sqlite3_close(db);
    if (paged != kRows) throw std::runtime_error("the bare loop paged " + std::to_string(paged) + " rows");
    return timing;
  } catch (...) {
    sqlite3_finalize(insert);
    sqlite3_finalize(page);
    sqlite3_close(db);
    throw;
  }
}

void BM_FileRecordsInsertAndPage(benchmark::State& state) {
  for (auto _ : state) {
    Memory ours;
    Memory bare;
    const benchsupport::SideBySide what{"file database bulk insert and page-out, 1M rows",
                                        "a bare prepared-insert loop on SQLite", "at most 1.1",
                                        [](double x) { return x <= 1.1; }};
    const auto ratios = benchsupport::compareSideBySide(what, benchsupport::benchRounds(kRounds),
                                                      [&] { return throughQueue(ours); }, [&] { return bareLoop(bare); });
    if (!benchsupport::recordIn(state, ratios)) break;
    std::printf("SQLite memory high-water mark of the last round: queue %.1f MiB, bare loop %.1f MiB\n",
                static_cast<double>(ours.highWater) / (1 << 20), static_cast<double>(bare.highWater) / (1 << 20));
    state.counters["queue_sqlite_MiB"] = static_cast<double>(ours.highWater) / (1 << 20);
    state.counters["bare_sqlite_MiB"] = static_cast<double>(bare.highWater) / (1 << 20);
  }
}
BENCHMARK(BM_FileRecordsInsertAndPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
