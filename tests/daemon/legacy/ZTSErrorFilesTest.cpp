// What an engine's end keeps of its error file: one copy of a repeated text, moved to the end, and never
// more than the limit, the oldest text going first. What the run's end reads in the kept text: codes,
// failed verifications, per-file reasons and failed writes; through real runs, what it adds to the live
// handler's reading without telling or counting a file twice.
#include <gtest/gtest.h>

#include <thread>

#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/db/FileDatabaseCounts.h"
#include "common/db/FileDatabaseLifecycle.h"
#include "common/db/FileDatabaseNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/ZTSErrorFiles.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"
#include "tests/support/FakeDaemonServices.h"

namespace velmor::daemon::legacytest {
namespace {

TEST(ZTSErrorFilesKeepTest, ARepeatedTextMovesToTheEndAndTheLimitDropsTheOldest) {
  const struct {
    const char* name;
    std::string kept;
    std::string raw;
    bool lineFeed;
    std::string after;
  } cases[] = {
      {"first text", "", "IOERROR [/a], : x", false, "IOERROR [/a], : x"},
      {"appended", "A", "B", false, "AB"},
      {"repeat moves to the end", "AB", "A", false, "BA"},
      {"online: each piece with a line feed", "A\n", "B", true, "A\nB\n"},
      {"online repeat", "A\nB\n", "A", true, "\nB\nA\n"},
  };
  for (const auto& c : cases) {
    std::string kept = c.kept;
    ZTSErrorFiles::keep(kept, c.raw, c.lineFeed);
    EXPECT_EQ(kept, c.after) << c.name;
  }

  const std::size_t limit = ZTSErrorFiles::kKeptTextLimit;
  std::string kept(limit - 2, 'o');
  ZTSErrorFiles::keep(kept, "new", true);
  EXPECT_EQ(kept.size(), limit);
  EXPECT_EQ(kept.substr(limit - 4), "new\n");
  EXPECT_EQ(kept.front(), 'o');

  // A text longer than the limit keeps its end.
  std::string big(limit + 10, 'x');
  big.replace(big.size() - 3, 3, "end");
  kept = "old";
  ZTSErrorFiles::keep(kept, big, false);
  EXPECT_EQ(kept.size(), limit);
  EXPECT_EQ(kept.substr(limit - 3), "end");
  EXPECT_EQ(kept.find("old"), std::string::npos);
}

TEST(ZTSEndOfRunReadTest, EachLineGivesItsCodeReasonOrFailedWrite) {
  using Found = ZTSErrorFiles::EndOfRun;
  using R = Found::Reason;
  const struct {
    const char* name;
    std::string text;
    std::int32_t code;
    bool unauthorized;
    bool maintenance;
    std::int32_t verificationFailed;
    std::map<std::string, R> reasons;
    std::vector<std::string> writeModePaths;
  } cases[] = {
      {"the last code stays", "@ERROR: account has been cancelled\n@ERROR: protocol version mismatch", 1003, false,
       false, 0, {}, {}},
      {"maintenance", "@ERROR: account is under maintenance", 1004, false, true, 0, {}, {}},
      {"device and key", "Invalid device id\nencryption verification failed", 1008, false, false, 0, {}, {}},
      {"unauthorized sets no code", "@ERROR: unauthorized user", 0, true, false, 0, {}, {}},
      {"a kept update counts", "WARNING: /a/b failed verification -- update retained (will try again).", 1002, false,
       false, 1, {}, {}},
      {"a discarded update does not", "WARNING: /a/b failed verification -- update discarded.", 1002, false, false, 0,
       {}, {}},
      // The reason is what follows the file's part, as the live handler reads it.
      {"IOERROR", "IOERROR [/a/b.txt], : read error", 0, false, false, 0, {{"/a/b.txt", R{"Reason: read error"}}}, {}},
      {"SFERROR", "SFERROR [/a/c] (in dunmeer), Reason: busy", 0, false, false, 0, {{"/a/c", R{"Reason: busy"}}}, {}},
      {"a later line replaces", "IOERROR [/a/g], : first\nIOERROR [/a/g], : second", 0, false, false, 0,
       {{"/a/g", R{"Reason: second"}}}, {}},
      {"no IOERROR or SFERROR start", "mkstemp [/a/f] failed: x\nrsync: send_files failed to open", 0, false, false, 0,
       {}, {}},
      // Once a write failed, later lines are read the same way: only the part after the mark names a file.
      {"a failed write and a line after it",
       "error in file write for [/vol/big.iso] (File too large)\nIOERROR [/a/x], : gone", 0, false, false, 0,
       {{"/vol/big.iso", R{"Reason: [/vol/big.iso] (File too large)", true}}}, {"/vol/big.iso"}},
      {"\"for\" inside the path", "error in file write for [/home/u/forms/a.iso] (File too large)", 0, false, false, 0,
       {{"/home/u/forms/a.iso", R{"Reason: [/home/u/forms/a.iso] (File too large)", true}}}, {"/home/u/forms/a.iso"}},
      {"empty", "", 0, false, false, 0, {}, {}},
  };
  for (const auto& c : cases) {
    const Found found = ZTSErrorFiles::readEndOfRun(c.text);
    EXPECT_EQ(found.errorCode, c.code) << c.name;
    EXPECT_EQ(found.unauthorized, c.unauthorized) << c.name;
    EXPECT_EQ(found.maintenance, c.maintenance) << c.name;
    EXPECT_EQ(found.verificationFailed, c.verificationFailed) << c.name;
    EXPECT_EQ(found.reasons, c.reasons) << c.name;
    EXPECT_EQ(found.writeModePaths, c.writeModePaths) << c.name;
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest

namespace velmor::daemon::legacytest {
namespace {

using namespace std::chrono_literals;

class ZTSEndOfRunTest : public ZTSEngineTestFixture {
 protected:
  // An online backup of the tree folder with the script; waits for its outcome.
  std::shared_ptr<ZTSOperationManager> run(const std::string& folder, const std::string& script, int userType = 0) {
    standIn_.setScript(script);
    auto manager = makeManager();
    manager->setUserType(userType);
    manager->setUserobject(account());
    if (userType == 1) manager->setDeviceIdAndServerRoot("dev-0123456789", "root-1");
    if (database_) manager->setFileDatabase([this] { return database_; });
    manager->setFileFolderSetForOperation({dir_.file("tree/" + folder)});
    manager->startBackup();
    EXPECT_TRUE(controller_->waitForOutcome());
    queue_->sync([] {});
    return manager;
  }
  std::vector<std::string> logged(const std::string& part) const {
    std::vector<std::string> lines;
    for (const std::string& line : controller_->named("error"))
      if (line.find(part) != std::string::npos) lines.push_back(line);
    return lines;
  }
  std::shared_ptr<velmor::DataBaseController> database_;
};

// What the live handler left open, the end reads: a class it did not look for in an online backup, a file
// in a text it stopped at, a failed write with its file's size, and a failed verification.
TEST_F(ZTSEndOfRunTest, TheKeptTextAddsWhatTheLiveReadingLeftOpen) {
  const std::string a = makeFile("end/a.txt", "twelve bytes");
  const struct {
    std::string script;
    std::string outcome;
    // A session-log line holding all of these, exactly once (none when empty).
    std::vector<std::string> line;
  } cases[] = {
      {"error-text @ERROR: unauthorized user\n", "Unexpected error", {}},
      {"error-text @ERROR: account is under maintenance\nerror-text IOERROR [" + a + "], : read error\n",
       "Account is under maintenance", {"Info: [", a + " Reason: read error"}},
      {"error-text error in file write for [" + a + "] (File too large)\n", "",
       {"[Error] [", "File: " + a + ", Reason: [" + a + "] (File too large)  File size: " +
                          DKUtility::formatedFileSizeAsString(12) + " Description: The destination drive format is of FAT32"}},
      {"error-text WARNING: " + a + " failed verification -- update retained (will try again).\n",
       "Reason: update retained", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    const auto manager = run("end", c.script);
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].name, "failure");
    if (!c.outcome.empty()) {
      EXPECT_EQ(outcomes[0].text, c.outcome);
    }
    if (!c.line.empty()) {
      const auto lines = logged(c.line[0]);
      ASSERT_EQ(lines.size(), 1u);
      for (const std::string& part : c.line) EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    }
  }
  // The failed verification's file was stored, but it is not counted as done, however often asked.
  controller_ = std::make_shared<testsupport::FakeLegacyController>();
  const std::string b = makeFile("verify/b.txt", "new on the server");
  const auto manager =
      run("verify", "error-text WARNING: " + b + " failed verification -- update retained (will try again).\n");
  EXPECT_EQ(manager->mSuccessCount(), 1);
  EXPECT_EQ(manager->verificationFailedCount(), 1);
  EXPECT_EQ(manager->succesFileCount(), 0);
  EXPECT_EQ(manager->succesFileCount(), 0);
}

// A file that vanished is taken out of the considered files once, though both engines name it (each
// tells it as its text arrives), a retried run names it again, and the end reads it once more.
TEST_F(ZTSEndOfRunTest, AVanishedFileLeavesTheCountsOnce) {
  makeFile("gone/a.txt", "a");
  makeFile("gone/b.txt", "b");
  const std::string gone = dir_.file("tree/gone/b.txt");
  standIn_.setScript("error-text IOERROR [" + gone + "], : No such file or directory\n1: error-text rsync: connect: Operation timed out\n");
  auto clock = std::make_shared<platform::ManualClock>();
  auto manager = makeManager(clock);
  manager->setFileFolderSetForOperation({dir_.file("tree/gone")});
  manager->startBackup();
  for (int seconds = 0; seconds < 200 && controller_->outcomes().empty(); ++seconds) {
    std::this_thread::sleep_for(20ms);
    queue_->sync([&] { clock->advance(1s); });
  }
  ASSERT_TRUE(controller_->waitForOutcome(5s));
  queue_->sync([] {});
  EXPECT_EQ(controller_->named("retrying").size(), 1u);
  EXPECT_EQ(manager->filesConsideredForBackup(), 1);
  EXPECT_EQ(manager->mFailureCount(), 0);
  EXPECT_EQ(logged(gone).size(), 2u);
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
}

// A dedup server account's failed file is no longer considered in its checksum records, so a later run
// sends it again; it counts as one failed file. A path naming no record changes nothing.
TEST_F(ZTSEndOfRunTest, ADedupServerAccountsFailedFileIsMarkedInItsFileDatabase) {
  addResourceValues({{"LDB_NEW_Folder", dir_.file("db/new%@/%@")}, {"LDB_PROD_Folder", dir_.file("db/prod%@/%@")}});
  testsupport::FakeDaemonServices::Scoped services;
  services->setTypeOfUser("Acct", 1);
  database_ = std::make_shared<velmor::DataBaseController>("Acct", profile_.name);
  database_->initializeMainDataBase(true);
  ASSERT_TRUE(database_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
  // One file in the set (the stand-in gives every engine the script's error text); the other only recorded.
  const std::string failed = makeFile("dedup/bad.txt", "bad");
  const std::string fine = makeFile("other/good.txt", "good");
  const std::string label = velmor::FileDatabaseNames::backupSetLabel(profile_.name);
  ASSERT_TRUE(database_->store().inTransaction(velmor::FileDatabaseStore::Side::main, [&](velmor::Database& db) {
    for (const auto& [path, hash] : {std::pair{failed, "h-bad"}, std::pair{fine, "h-good"}}) {
      const std::string parent = velmor::FileDatabaseNames::parentPath(path);
      velmor::FileDatabaseCounts::insertFolderNameInDBWithName(parent, db);
      const auto dirid = velmor::FileDatabaseLifecycle::fetchDiridForParentFolderName(parent, db);
      if (!dirid ||
          !db.executeUpdate("INSERT INTO dkfile (DIRID, NAME, FILE_LMD, FILE_SIZE, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, "
                            "BKSET_NAME, HASH_VALUE, THUMB, EXCLUDED, CONSIDERED) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                            {*dirid, velmor::FileDatabaseNames::fileName(path), "01-02-2024 10:00:00", 3, "NA", "NA", 1,
                             label, hash, 0, 0, 1}) ||
          !db.executeUpdate("INSERT INTO dkchecksum (HASH_VALUE, BKSET_NAME, CONSIDERED) VALUES (?, ?, 1)", {hash, label}))
        return false;
    }
    return true;
  }));
  const auto manager = run("dedup", "error-text IOERROR [" + failed + "], : read error\nerror-text IOERROR [/nowhere/x], : read error\n", 1);
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "failure");
  // The file's line is counted and marked once; the path naming no record counts, as any failed line.
  EXPECT_EQ(manager->mFailureCount(), 2);
  const auto considered = [&](const std::string& hash) {
    velmor::Database db(database_->dbPath());
    return db.openWithOutKey()
               ? db.longForQuery("SELECT CONSIDERED FROM dkchecksum WHERE HASH_VALUE = ?", {hash}).value_or(-1)
               : -1;
  };
  database_->store().writeAndWait(velmor::FileDatabaseStore::Side::main, false, [] { return true; });
  for (int i = 0; i < 200 && considered("h-bad") != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(considered("h-bad"), 0);
  EXPECT_EQ(considered("h-good"), 1);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
