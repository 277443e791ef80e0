/*
 * Checks where VelmorDBManager sends the paths of backed-up and deleted files. With server type 0
 * the paths collect into batches that go to the host; with type 3, tick() writes them into journal
 * databases in the listing folder. The tests call the background steps and tick() themselves, with
 * a manual clock and pauses that don't sleep, and look at the results as soon as the call returns.
 * Binding comes first in each test, since it supplies the folders and the details file that the
 * later steps use.
 */
#include "daemon/dedup/VelmorDBManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/db/ListingDetails.h"
#include "platform/LockedPlist.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

// Keeps each batch as a separate entry, so the tests can check how paths were grouped as well as
// which ones arrived.
class RecordingListingHost : public VelmorDBManagerHost {
 public:
  std::optional<RecordsWriteProblem> recordBackedUpFiles(const std::vector<std::string>& paths, const std::string&,
                                                         const std::string& profile) override {
    std::lock_guard lock(mutex_);
    backedUp.push_back(paths);
    profiles.push_back(profile);
    // No value means no write problem, so the manager can treat the batch as stored.
    return std::nullopt;
  }
  void recordProtectedFiles(const std::vector<std::string>& paths, const std::string&,
                            const std::string&) override {
    std::lock_guard lock(mutex_);
    protectedBatches.push_back(paths);
  }
  int typeOfUser(std::string_view) override { return type; }

  std::mutex mutex_;
  std::vector<std::vector<std::string>> backedUp;
  std::vector<std::vector<std::string>> protectedBatches;
  std::vector<std::string> profiles;
  // Can be changed in the middle of a test; the next batch then sees the new type.
  int type = 0;
};

// The size comes last, unlike in the query, and rowsOf() fills the struct by position. A new
// member has to be added in both places.
struct JournalRow {
  std::string path, lmd, operation, bksetLmd;
  std::int64_t size;
};

class VelmorDBManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<platform::ManualClock>();
    manager_ = std::make_unique<VelmorDBManager>("acct", host_, clock_);
    // Counts only the pauses of 50 milliseconds, which the journal loop makes; others are ignored,
    // and none of them sleeps.
    manager_->setPause([this](std::chrono::milliseconds duration) {
      if (duration == std::chrono::milliseconds(50)) ++pauses_;
    });
  }
  // The pause callback writes to pauses_, which is declared after manager_ and so ends before it.
  // Resetting here ends the manager while the whole fixture is alive.
  void TearDown() override { manager_.reset(); }

  ListingBinding binding(int serverType) const {
    ListingBinding bound;
    bound.userName = "acct";
    bound.profileName = "alice";
    bound.mpcName = "Mac1";
    bound.serverType = serverType;
    bound.ldbFolder = dir_.file("ldb");
    bound.ldbDetailsFile = dir_.file("LDBDetails.plist");
    bound.userDetailsFile = dir_.file("UserDetails.plist");
    return bound;
  }

  // Lists everything in the folder and not just journals, so a leftover temporary file would upset
  // the expected counts. A folder that doesn't exist gives an empty list. Sorting is needed
  // because directory order isn't defined.
  std::vector<std::string> finishedJournals() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("ldb"), error))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<JournalRow> rowsOf(const std::string& name) const {
    Database db(dir_.file("ldb/" + name));
    std::vector<JournalRow> rows;
    if (!db.openWithOutKey()) return rows;
    // The size is column 2 and is read as a 64-bit number; the operation and the backup set time
    // are columns 3 and 4.
    auto result =
        db.executeQuery("SELECT FILEPATH, FILE_LMD, FILE_SIZE, OPERATION_TYPE, BKSET_LMD FROM FILE_TABLE_TEMP");
    while (result && result->next())
      rows.push_back({result->stringForColumnIndex(0), result->stringForColumnIndex(1),
                      result->stringForColumnIndex(3), result->stringForColumnIndex(4),
                      result->longLongIntForColumnIndex(2)});
    return rows;
  }

  testsupport::TempDir dir_;
  RecordingListingHost host_;
  std::shared_ptr<platform::ManualClock> clock_;
  std::unique_ptr<VelmorDBManager> manager_;
  int pauses_ = 0;
};

TEST_F(VelmorDBManagerTest, BatchesReachTheCleanupTableAtTwoThousandAndOnCompletion) {
  manager_->setCoreOperationUserObject(binding(0));
  // The path below /private/ and the missing path don't count, so 1999 are held and the batch of
  // 2000 isn't full. Path f1999 completes it.
  for (int i = 0; i < 1999; ++i) manager_->addBackedUpFile("/home/alice/f" + std::to_string(i));
  manager_->addBackedUpFile("/private/tmp/x");
  manager_->addBackedUpFile(std::nullopt);
  manager_->updateDBinBackground();
  EXPECT_TRUE(host_.backedUp.empty());

  manager_->addBackedUpFile("/home/alice/f1999");
  manager_->updateDBinBackground();
  ASSERT_EQ(host_.backedUp.size(), 1u);
  EXPECT_EQ(host_.backedUp[0].size(), 2000u);
  EXPECT_EQ(host_.profiles[0], "alice");
  EXPECT_EQ(std::count_if(host_.backedUp[0].begin(), host_.backedUp[0].end(),
                          [](const std::string& p) { return p.starts_with("/private/"); }),
            0);

  // A successful run flushes what is left, whatever its size.
  manager_->addBackedUpFile("/home/alice/last");
  // Must be set before the background step, which would otherwise hold back a single path. The
  // flush clears the flag again, so the next run starts with ordinary batches.
  manager_->setIsOperationFinished(true);
  manager_->updateDBinBackground();
  manager_->updateDataIntoMainDB();
  ASSERT_EQ(host_.backedUp.size(), 2u);
  EXPECT_EQ(host_.backedUp[1], std::vector<std::string>{"/home/alice/last"});
  EXPECT_FALSE(manager_->isOperationFinished());
  EXPECT_EQ(manager_->pendingBackupCount(), 0u);
}

// Under continuous protection a single path is enough for a batch. Type 2 sends nothing to either
// place, and the path isn't kept: after the change to type 0 the batch holds only b. With type 0
// it goes to the protected files and not to the backed-up ones.
TEST_F(VelmorDBManagerTest, ContinuousProtectionBatchesDependOnTheAccountType) {
  manager_->setCoreOperationUserObject(binding(0));
  manager_->setIsCDP(true);
  host_.type = 2;
  manager_->addBackedUpFile("/home/alice/a");
  manager_->updateDBinBackground();
  manager_->updateDataIntoMainDB();
  EXPECT_TRUE(host_.backedUp.empty());
  EXPECT_TRUE(host_.protectedBatches.empty());

  host_.type = 0;
  manager_->addBackedUpFile("/home/alice/b");
  manager_->updateDBinBackground();
  manager_->updateDataIntoMainDB();
  EXPECT_TRUE(host_.backedUp.empty());
  ASSERT_EQ(host_.protectedBatches.size(), 1u);
  EXPECT_EQ(host_.protectedBatches[0], std::vector<std::string>{"/home/alice/b"});
}

// Of the paths added, only the regular file gets a row; the folder and the 98 missing files are
// passed over.
TEST_F(VelmorDBManagerTest, RsyncJournalRecordsExistingFilesAndCountsSkippedOnesForThePause) {
  manager_->setCoreOperationUserObject(binding(3));
  const std::string real = dir_.write("data/it's.txt", "12345");
  ::mkdir(dir_.file("data/folder").c_str(), 0700);
  manager_->addBackedUpFile(real);
  manager_->addBackedUpFile(dir_.file("data/folder"));
  manager_->addBackedUpFile("/private/var/y");
  for (int i = 0; i < 98; ++i) manager_->addBackedUpFile(dir_.file("gone/" + std::to_string(i)));
  // Set before tick(), since the journal takes its time from this clock when the details file has
  // none.
  clock_->setSystemNow(std::chrono::system_clock::from_time_t(1706695200));
  manager_->tick();

  const std::vector<std::string> journals = finishedJournals();
  ASSERT_EQ(journals.size(), 1u);
  EXPECT_TRUE(journals[0].ends_with(".dkt")) << journals[0];
  const std::vector<JournalRow> rows = rowsOf(journals[0]);
  ASSERT_EQ(rows.size(), 1u);
  // Builds the stored form by hand. The slashes become backslashes, the last eight characters,
  // "it's.txt", are replaced by the same name with its apostrophe doubled, and one more backslash
  // in front gives the double one before Mac1.
  std::string expected = "/Mac1" + real;
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(rows[0].path, "\\" + expected.substr(0, expected.size() - 8) + "it''s.txt");
  EXPECT_EQ(rows[0].size, 5);
  EXPECT_EQ(rows[0].operation, "INSERT");
  // No "BKPTimestamp": the time of the journal.
  EXPECT_EQ(rows[0].bksetLmd, "2024-01-31 10:00:00 +0000");
  // 100 paths reached the loop (the "/private/" one never did), one of them recorded: two pauses.
  EXPECT_EQ(pauses_, 2);
}

TEST_F(VelmorDBManagerTest, BackupAndDeleteJournalsOfOneTickBothSurviveFinished) {
  manager_->setCoreOperationUserObject(binding(3));
  // Puts the time into the details file, where it takes precedence over the clock for the rows of
  // the backup journal.
  ASSERT_TRUE(platform::LockedPlist::update(binding(3).ldbDetailsFile, [](platform::PlistDict& dict) {
    dict["BKPTimestamp"] = "2024-02-01 01:00:00 +0000";
  }));
  manager_->addBackedUpFile(dir_.write("data/a", "x"));
  manager_->addFileToDelete("/home/alice/old");
  manager_->tick();

  const std::vector<std::string> journals = finishedJournals();
  ASSERT_EQ(journals.size(), 2u);
  std::vector<std::string> operations;
  // The journal names aren't known beforehand, so the operation in each row tells which journal it
  // came from.
  for (const std::string& name : journals) {
    EXPECT_TRUE(name.ends_with(".dkt")) << name;
    for (const JournalRow& row : rowsOf(name)) {
      operations.push_back(row.operation);
      if (row.operation == "INSERT") {
        EXPECT_EQ(row.bksetLmd, "2024-02-01 01:00:00 +0000");
      } else {
        // The deleted file doesn't exist on disk, yet it has its row: unlike backed-up paths,
        // deletions aren't checked against the disk.
        EXPECT_EQ(row.path, "\\\\Mac1\\home\\alice\\old");
      }
    }
  }
  std::sort(operations.begin(), operations.end());
  EXPECT_EQ(operations, (std::vector<std::string>{"DELETE", "INSERT"}));
}

// The two bindings write to the same file. Type 0 records the account name and the key marker and
// asks for no listing. Type 3 records the typed login name and the web server, and asks for a
// recalculating listing that isn't done yet.
TEST_F(VelmorDBManagerTest, BindingWritesTheDetailsFileWithoutThePassword) {
  ListingBinding bound = binding(0);
  bound.serverAddress = "srv.example";
  bound.isDefaultKeyAccount = false;
  // The file is seeded before binding with two entries that must go and a timestamp that must
  // stay, because the journals read it later.
  ASSERT_TRUE(platform::LockedPlist::update(bound.ldbDetailsFile, [](platform::PlistDict& dict) {
    dict["Password"] = "old secret";
    dict["WebDAVServer"] = "old.example";
    dict["BKPTimestamp"] = "kept";
  }));
  manager_->setCoreOperationUserObject(bound);
  auto details = platform::LockedPlist::read(bound.ldbDetailsFile);
  ASSERT_TRUE(details);
  EXPECT_FALSE(details->contains("Password"));
  EXPECT_FALSE(details->contains("WebDAVServer"));
  EXPECT_EQ(details->at("BKPTimestamp").stringValue(), "kept");
  EXPECT_EQ(details->at("User Name").stringValue(), "acct");
  EXPECT_EQ(details->at("Server IP").stringValue(), "srv.example");
  EXPECT_TRUE(details->at("Account Type").boolValue());
  EXPECT_EQ(details->at("Encryption Key").stringValue(), "pvtkey");
  EXPECT_FALSE(details->contains("Should perform listing for recalculate"));

  bound = binding(3);
  bound.loggedUserName = "typed";
  bound.webServerAddress = "web.example";
  manager_->setCoreOperationUserObject(bound);
  details = platform::LockedPlist::read(bound.ldbDetailsFile);
  EXPECT_EQ(details->at("User Name").stringValue(), "typed");
  EXPECT_EQ(details->at("WebDAVServer").stringValue(), "web.example");
  EXPECT_FALSE(details->at("Account Type").boolValue());
  EXPECT_TRUE(details->at("Should perform listing for recalculate").boolValue());
  EXPECT_FALSE(details->at("Is listing done for recalculate").boolValue(true));
}

TEST_F(VelmorDBManagerTest, DedupServerAccountsWriteNoJournal) {
  manager_->setCoreOperationUserObject(binding(3));
  // Set after binding here, so the flag has to take effect when the tick runs.
  manager_->setIsDedupServer(true);
  manager_->addBackedUpFile(dir_.write("data/a", "x"));
  manager_->addFileToDelete("/home/alice/old");
  manager_->tick();
  EXPECT_TRUE(finishedJournals().empty());
}

// The only row in the listing has 3 * 1048576 bytes, and the used quota comes out as 3.0, so it's
// kept in units of 1048576 bytes. The deleted path isn't in the listing and takes nothing off the
// sum.
TEST_F(VelmorDBManagerTest, DeleteJournalRecomputesTheUsedQuotaFromTheListing) {
  const ListingBinding bound = binding(3);
  manager_->setCoreOperationUserObject(bound);
  {
    // The listing is filled and closed in a block of its own, before tick() reads it.
    VDDatabaseWrapper master;
    ASSERT_TRUE(master.initializeDatabaseAtPath(bound.ldbFolder, "acct", true, nullptr));
    ASSERT_TRUE(master.insertRecord({"\\\\Mac1\\a", "d", std::int64_t{3 * 1048576}, "NA", "NA", 0, "NA", "NA"},
                                    false, true));
    master.closeDatabase();
  }
  // Written after binding, so that the user name in the file is the one the listing was created
  // under.
  ASSERT_TRUE(platform::LockedPlist::update(bound.ldbDetailsFile,
                                            [](platform::PlistDict& dict) { dict["User Name"] = "acct"; }));
  ASSERT_TRUE(platform::LockedPlist::update(bound.userDetailsFile,
                                            [](platform::PlistDict& dict) { dict["TOTALQUOTASIZE"] = 100; }));
  manager_->addFileToDelete("/home/alice/old");
  manager_->tick();
  const platform::PlistDict quota = ListingDetails::getQuotaDetails(bound.userDetailsFile);
  EXPECT_EQ(quota.at("USEDQUOTASIZE").doubleValue(), 3.0);
  // The total was there before and must survive the update of the used size.
  EXPECT_EQ(quota.at("TOTALQUOTASIZE").doubleValue(), 100.0);
}

// The first tick after the stop still handles the pending deletion and leaves the manager running.
// Only the next one, which finds nothing to do, ends it and reports the operation as done.
TEST_F(VelmorDBManagerTest, StopEndsTheTicksOnceNothingIsPending) {
  manager_->setCoreOperationUserObject(binding(3));
  EXPECT_TRUE(manager_->isRunning());
  manager_->addFileToDelete("/home/alice/old");
  manager_->stopDBOperation();
  manager_->tick();
  EXPECT_TRUE(manager_->isRunning());
  EXPECT_FALSE(manager_->mDBOperationDone());
  manager_->tick();
  EXPECT_FALSE(manager_->isRunning());
  EXPECT_TRUE(manager_->mDBOperationDone());
}

// drain() needs neither a tick nor a full batch. The type 3 account gets its journal, and the type
// 0 account sends its single path to the host without being marked as finished.
TEST_F(VelmorDBManagerTest, DrainJournalsWhatAnAccountStillHolds) {
  manager_->setCoreOperationUserObject(binding(3));
  manager_->addBackedUpFile(dir_.write("data/a", "x"));
  manager_->drain();
  ASSERT_EQ(finishedJournals().size(), 1u);

  auto other = std::make_unique<VelmorDBManager>("acct", host_, clock_);
  other->setCoreOperationUserObject(binding(0));
  other->addBackedUpFile("/home/alice/a");
  other->drain();
  // One batch in total, so the first manager's drain sent nothing to the host that both share.
  ASSERT_EQ(host_.backedUp.size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon
