/*
 * Checks that a database queue lets one block at a time use its connection, and what its callers
 * get back in the awkward cases. The returned bool carries most of this: true after a block that
 * ran, even one that asked for a rollback, and false when the block was not run or its commit
 * failed. The stop test needs real threads and uses a gate to hold a block inside the queue while
 * others wait.
 */
#include "common/db/DatabaseQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using velmor::Database;
using velmor::DatabaseQueue;

// A gate a block waits at until the test opens it.
struct Gate {
  // Guards both flags. Since they stay set, a signal sent before the other side waits is not lost.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  void enterAndWait() {
    std::unique_lock lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(DatabaseQueueTest, KeyedQueueIsKeyedWhateverTheFlagSays) {
  testsupport::TempDir dir;
  const std::string path = dir.file("index.db");
  {
    // The inner scope lets go of the queue, and with it the keyed connection, before the file is
    // opened again in two ways.
    auto queue = DatabaseQueue::databaseQueueWithPath(path, false);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->openFlags(), Database::kOpenReadWriteCreate);
    ASSERT_TRUE(queue->inDatabase([](Database& db) { db.executeUpdate("CREATE TABLE t (x)"); }));
  }
  Database plain(path);
  ASSERT_TRUE(plain.openWithOutKey());
  // The open without a key succeeds, but the schema cannot be read, so the table does not show.
  // The false passed above did not lead to a plain file.
  EXPECT_FALSE(plain.tableExists("t"));
  Database keyed(path);
  ASSERT_TRUE(keyed.open());
  EXPECT_TRUE(keyed.tableExists("t"));
}

TEST(DatabaseQueueTest, OpenThatSQLiteRefusesGivesNoQueue) {
  testsupport::TempDir dir;
  // SQLite creates a missing file but not the folders above it.
  EXPECT_EQ(DatabaseQueue::databaseQueueWithPath(dir.file("missing/folder/x.db")), nullptr);
}

TEST(DatabaseQueueTest, StoppedQueueAnswersEveryWaiterAtOnce) {
  testsupport::TempDir dir;
  auto queue = DatabaseQueue::databaseQueueWithPath(dir.file("x.db"));
  ASSERT_TRUE(queue);
  Gate gate;
  auto running = std::async(std::launch::async, [&] { return queue->inDatabase([&](Database&) { gate.enterAndWait(); }); });
  // The waiters may start only once the first block is inside, or one of them could get the queue
  // first and run.
  gate.waitEntered();

  std::atomic<int> blocksRun{0};
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      return queue->inTransaction([&](Database&, bool&) { ++blocksRun; });
    }));
  }
  // A waiter's thread may reach the queue before or after the stop; it must get false either way.
  queue->setStopOperations(true);
  // The waiters come back while the first block still holds the queue.
  for (auto& waiter : waiters) EXPECT_FALSE(waiter.get());
  EXPECT_EQ(blocksRun.load(), 0);
  gate.release();
  // The stop does not touch a block already running: its call still ends in success.
  EXPECT_TRUE(running.get());
  EXPECT_FALSE(queue->inDatabase([&](Database&) { ++blocksRun; }));
  EXPECT_EQ(blocksRun.load(), 0);
  EXPECT_TRUE(queue->stopOperations());
}

TEST(DatabaseQueueTest, TransactionCommitsOrRollsBack) {
  testsupport::TempDir dir;
  auto queue = DatabaseQueue::databaseQueueWithPath(dir.file("x.db"));
  ASSERT_TRUE(queue);
  queue->inDatabase([](Database& db) { db.executeUpdate("CREATE TABLE t (x)"); });
  EXPECT_TRUE(queue->inTransaction([](Database& db, bool&) { db.executeUpdate("INSERT INTO t VALUES (1)"); }));
  // A rollback the block asks for is a success of the call. Of the three inserts only the 1
  // remains: 2 goes with the transaction and 3 with the save point.
  EXPECT_TRUE(queue->inDeferredTransaction([](Database& db, bool& rollback) {
    db.executeUpdate("INSERT INTO t VALUES (2)");
    rollback = true;
  }));
  EXPECT_TRUE(queue->inSavePoint([](Database& db, bool& rollback) {
    db.executeUpdate("INSERT INTO t VALUES (3)");
    rollback = true;
  }));
  std::optional<std::int64_t> count;
  queue->inDatabase([&](Database& db) { count = db.longForQuery("SELECT COUNT(*) FROM t"); });
  EXPECT_EQ(count, 1);
}

TEST(DatabaseQueueTest, ATransactionWhoseCommitFailsIsNoSuccess) {
  testsupport::TempDir dir;
  auto queue = DatabaseQueue::databaseQueueWithPath(dir.file("x.db"));
  ASSERT_TRUE(queue);
  // A reference checked only at commit, which the row breaks.
  queue->inDatabase([](Database& db) {
    db.executeUpdate("PRAGMA foreign_keys = ON");
    db.executeUpdate("CREATE TABLE p (id INTEGER PRIMARY KEY)");
    db.executeUpdate("CREATE TABLE c (pid REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)");
  });
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred);
    // No row of p has the id 7. The insert itself succeeds, and the commit is what fails.
    const auto insert = [](Database& db, bool&) { db.executeUpdate("INSERT INTO c VALUES (7)"); };
    EXPECT_FALSE(deferred ? queue->inDeferredTransaction(insert) : queue->inTransaction(insert));
  }
  std::optional<std::int64_t> count;
  queue->inDatabase([&](Database& db) { count = db.longForQuery("SELECT COUNT(*) FROM c"); });
  EXPECT_EQ(count, 0);
  // SQLite keeps a transaction open when its commit fails on a deferred reference. That a new one
  // can begin here shows the failed ones were rolled back; NULL refers to nothing and so passes.
  EXPECT_TRUE(queue->inTransaction([](Database& db, bool&) { db.executeUpdate("INSERT INTO c VALUES (NULL)"); }));
}

TEST(DatabaseQueueTest, BlockCallingItsOwnQueueIsRefused) {
  testsupport::TempDir dir;
  auto queue = DatabaseQueue::databaseQueueWithPath(dir.file("x.db"));
  ASSERT_TRUE(queue);
  bool refused = false;
  EXPECT_TRUE(queue->inDatabase([&](Database&) {
    try {
      // The inner call would wait for the queue its own caller holds and never return, so it
      // throws instead. The exception is caught inside the block, which lets the outer call end
      // normally.
      queue->inDatabase([](Database&) {});
    } catch (const std::logic_error&) {
      refused = true;
    }
  }));
  EXPECT_TRUE(refused);
}

TEST(DatabaseQueueTest, ClosedQueueRunsNothing) {
  testsupport::TempDir dir;
  auto queue = DatabaseQueue::databaseQueueWithPath(dir.file("x.db"));
  ASSERT_TRUE(queue);
  queue->close();
  bool ran = false;
  EXPECT_FALSE(queue->inDatabase([&](Database&) { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
