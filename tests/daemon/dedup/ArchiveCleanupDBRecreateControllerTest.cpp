/*
 * Checks the rebuild of the cleanup table from a listing of the server. The start helper passes a
 * request to initWithDetails, which returns null for one it refuses, then sets the delegate and
 * starts the run. The listed paths go into a new table, and the delegate hears of one success or
 * failure. standIn_ plays the server and records how it was called, so tests can check the
 * arguments, user and password file. In each failing or abandoned run the rows from before must
 * still be there.
 */
#include "daemon/dedup/ArchiveCleanupDBRecreateController.h"

#include <condition_variable>
#include <set>

#include "common/foundation/StringExtensions.h"
#include "tests/daemon/dedup/DedupFixture.h"

namespace velmor::daemon {
namespace {

// Keeps each report instead of just the last, so a test can tell one report from two. The report
// may come from another thread, hence the lock and the condition variable.
class RecordingRebuildDelegate : public ArchiveCleanupDBRecreateControllerProtocol {
 public:
  void ArchiveCleanupDBRecreationComplete(ArchiveCleanupDBRecreateController&, bool isSuccessfull) override {
    std::lock_guard lock(mutex_);
    reports.push_back(isSuccessfull);
    changed_.notify_all();
  }
  // Waits for the first report (a bound against a hang, not a measure).
  bool waitForReport() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a report that came in before the wait began. The result is false
    // if 60 seconds pass without one.
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return !reports.empty(); });
  }
  std::vector<bool> reports;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Hands out the same database for each profile and user asked for, and null until the fixture's
// SetUp has filled it in.
class FixedDatabaseHost : public ArchiveCleanupDBRecreateHost {
 public:
  std::shared_ptr<DataBaseController> dbControllerForUser(const std::string&, const std::string&) override {
    return db;
  }
  std::shared_ptr<DataBaseController> db;
};

class ArchiveCleanupDBRecreateControllerTest : public DedupFixture {
 protected:
  void SetUp() override {
    DedupFixture::SetUp();
    if (IsSkipped()) return;
    dbHost_.db = db_;
    delegate_ = std::make_shared<RecordingRebuildDelegate>();
  }
  void TearDown() override {
    // Released before the base fixture, because the controller works with the database and server
    // that the base holds.
    controller_.reset();
    DedupFixture::TearDown();
  }

  // Called by the tests that need it and not by SetUp, since a rebuild without login details is a
  // case of its own.
  void loginDetails() const {
    plist(".config/velmor/acct/LoginDetails.plist",
          platform::PlistValue(platform::PlistDict{{"isZTS", true},
                                                   {"Username", "Acct"},
                                                   {"EPassword", encryptedString("s3cret-word")},
                                                   {"serverName", "store.example"},
                                                   {"EncType", "DEFAULT"}}));
  }
  void storeOnServer(const std::string& path) const {
    const std::string stored = standIn_.stored("acct", path);
    // An output stream creates no folders, so without this the file would silently not be written.
    std::filesystem::create_directories(std::filesystem::path(stored).parent_path());
    std::ofstream(stored) << "x";
  }
  // Returns false both for a refused request and for a run that could not start. Only the second
  // also leaves a report with the delegate. The request is taken by value, so the names added here
  // do not reach the caller's object.
  bool start(nlohmann::json request) {
    request["ProfileName"] = profile_->name();
    request["UserName"] = kUser;
    controller_ = ArchiveCleanupDBRecreateController::initWithDetails(request, dbHost_);
    if (!controller_) return false;
    // Must come before the start, because a failure can be reported from within that call.
    controller_->setDelegate(delegate_);
    return controller_->InitializeArchiveCleanupDBRecreation();
  }
  void seedCleanupRow(const std::string& path) const {
    // A failed ASSERT in a helper ends the helper and not the test that called it.
    ASSERT_TRUE(db_->cleanup().updateCleanupTableWithFilePaths({path}, profile_->name(), "Online"));
  }

  FixedDatabaseHost dbHost_;
  std::shared_ptr<RecordingRebuildDelegate> delegate_;
  std::shared_ptr<ArchiveCleanupDBRecreateController> controller_;
};

TEST_F(ArchiveCleanupDBRecreateControllerTest, RebuildsFromTheMachineFolderAndSetsTheOldTableAside) {
  loginDetails();
  seedCleanupRow("/home/old/file");
  // The machine folder is cut off the stored path: "/Mac1/Users/a/f1" becomes "/Users/a/f1". The
  // file under "/Other" lies outside the requested folder and must not turn up.
  storeOnServer("/Mac1/Users/a/f1");
  storeOnServer("/Mac1/Users/a/sub/f2");
  storeOnServer("/Other/Users/a/elsewhere");
  ASSERT_TRUE(start({{"isDedup", false}, {"MPCName", "Mac1"}}));
  ASSERT_TRUE(delegate_->waitForReport());
  EXPECT_EQ(delegate_->reports, std::vector<bool>{true});
  EXPECT_EQ(cleanupRows(), (std::set<std::string>{"/Users/a/f1", "/Users/a/sub/f2"}));

  const auto call = standIn_.call(1);
  ASSERT_TRUE(call);
  ASSERT_FALSE(call->arguments.empty());
  EXPECT_EQ(call->arguments.back(), "acct@store.example::home/Mac1/");
  // The run is made as the profile's user, which is also who has to be able to read the password
  // file.
  EXPECT_EQ(call->uid, profile_->uid());
  // The password reached the run as a file of its own, never as text.
  for (const std::string& argument : call->arguments) EXPECT_EQ(argument.find("s3cret"), std::string::npos);
  ASSERT_EQ(call->secretFiles.size(), 1u);
  EXPECT_EQ(call->secretFiles[0].mode, 0600u);
  ASSERT_EQ(call->secrets.size(), 1u);
  EXPECT_NE(call->secrets[0].find("content:s3cret-word"), std::string::npos);
  // By the time success is reported the run's working folder has been removed.
  EXPECT_FALSE(testsupport::TempDir::exists(controller_->sourceFolder()));

  // Cuts the three characters of ".dk", so "acct_cleanup.dk" gives the stem "acct_cleanup" and the
  // set-aside file "acct_cleanup_old.dk".
  const std::string stem = db_->cleanupDBPath().substr(0, db_->cleanupDBPath().size() - 3);
  EXPECT_TRUE(testsupport::TempDir::exists(stem + "_old.dk"));

  // The new table was built aside and put in place: the file is journaled as ever and the store writes it.
  EXPECT_FALSE(testsupport::TempDir::exists(db_->cleanupDBPath() + ".rebuild"));
  {
    // A second connection of the test's own; the block closes it before the store writes again.
    Database db(db_->cleanupDBPath());
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_EQ(db.stringForQuery("PRAGMA journal_mode"), "wal");
  }
  // The store must have moved on to the new file, as this row has to appear beside the rebuilt
  // ones.
  seedCleanupRow("/home/after/file");
  EXPECT_EQ(cleanupRows(), (std::set<std::string>{"/Users/a/f1", "/Users/a/sub/f2", "/home/after/file"}));
}

TEST_F(ArchiveCleanupDBRecreateControllerTest, AnEmptyListingGivesAnEmptyTableAndOneSuccess) {
  loginDetails();
  seedCleanupRow("/home/old/file");
  // The machine folder exists but is empty, so this is a listing without entries and not a failed
  // one. The old row must go all the same.
  std::filesystem::create_directories(standIn_.stored("acct", "/Mac1"));
  ASSERT_TRUE(start({{"isDedup", false}, {"MPCName", "Mac1"}}));
  ASSERT_TRUE(delegate_->waitForReport());
  // The controller is dropped before the reports are counted, so a second one sent while it winds
  // down would be seen.
  controller_.reset();
  EXPECT_EQ(delegate_->reports, std::vector<bool>{true});
  EXPECT_TRUE(cleanupRows().empty());
}

TEST_F(ArchiveCleanupDBRecreateControllerTest, ErrorOutputGivesOneFailureAndTheOldTableBack) {
  loginDetails();
  seedCleanupRow("/home/old/file");
  // There is something to list, so the scripted error output is the only cause of the failure.
  storeOnServer("/Mac1/Users/a/f1");
  standIn_.setScript("error connection refused\n");
  ASSERT_TRUE(start({{"isDedup", false}, {"MPCName", "Mac1"}}));
  ASSERT_TRUE(delegate_->waitForReport());
  controller_.reset();
  EXPECT_EQ(delegate_->reports, std::vector<bool>{false});
  EXPECT_EQ(cleanupRows(), std::set<std::string>{"/home/old/file"});
  const std::string stem = db_->cleanupDBPath().substr(0, db_->cleanupDBPath().size() - 3);
  // The old table is back under its own name, not copied, so no set-aside file remains.
  EXPECT_FALSE(testsupport::TempDir::exists(stem + "_old.dk"));
  EXPECT_FALSE(testsupport::TempDir::exists(db_->cleanupDBPath() + ".rebuild"));
}

// A rebuild whose controller goes before the search ended (the daemon quits) leaves the old table in place.
TEST_F(ArchiveCleanupDBRecreateControllerTest, ARebuildThatNeverEndsLeavesTheOldTable) {
  loginDetails();
  seedCleanupRow("/home/old/file");
  storeOnServer("/Mac1/Users/a/f1");
  standIn_.setScript("hang\n");
  ASSERT_TRUE(start({{"isDedup", false}, {"MPCName", "Mac1"}}));
  // Waits until the search is really under way, so that the controller is dropped in the middle of
  // it and not before it began.
  ASSERT_TRUE(standIn_.waitForEvent(1, "hanging"));
  controller_.reset();
  EXPECT_EQ(cleanupRows(), std::set<std::string>{"/home/old/file"});
  EXPECT_FALSE(testsupport::TempDir::exists(db_->cleanupDBPath() + ".rebuild"));
  // The store writes the old table again.
  seedCleanupRow("/home/later/file");
  EXPECT_EQ(cleanupRows(), (std::set<std::string>{"/home/old/file", "/home/later/file"}));
}

// The failure is reported inside the start call, so the delegate is read without waiting. No run
// was made and the seeded row is untouched.
TEST_F(ArchiveCleanupDBRecreateControllerTest, MissingLoginDetailsFailAtOnceAndMoveNothing) {
  seedCleanupRow("/home/old/file");
  EXPECT_FALSE(start({{"isDedup", false}, {"MPCName", "Mac1"}}));
  EXPECT_EQ(delegate_->reports, std::vector<bool>{false});
  EXPECT_EQ(standIn_.callCount(), 0);
  EXPECT_EQ(cleanupRows(), std::set<std::string>{"/home/old/file"});
}

TEST_F(ArchiveCleanupDBRecreateControllerTest, DedupAccountsPassTheDeviceIdAndKeepServerNames) {
  loginDetails();
  platform::PlistDict info{{"device_id", "dev42"}};
  std::filesystem::create_directories(dir_.file("users/acct"));
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("users/acct/DeviceInfo.plist"), platform::PlistValue(info), 0600));
  storeOnServer("/Users/a/f1");
  // The machine name is not used for a dedup account, so even one with "../" passes here, although
  // the same kind of name is refused when isDedup is not given.
  ASSERT_TRUE(start({{"isDedup", true}, {"MPCName", "../ignored"}}));
  ASSERT_TRUE(delegate_->waitForReport());
  EXPECT_EQ(delegate_->reports, std::vector<bool>{true});
  const auto call = standIn_.call(1);
  ASSERT_TRUE(call);
  EXPECT_NE(std::find(call->arguments.begin(), call->arguments.end(), "--device-id=dev42"), call->arguments.end());
  // A bare slash takes the place of the machine name, so "home/Mac1/" becomes "home///". Listed
  // names have no machine folder in front and are stored unchanged.
  EXPECT_EQ(call->arguments.back(), "acct@store.example::home///");
  EXPECT_EQ(cleanupRows(), std::set<std::string>{"/Users/a/f1"});
}

TEST_F(ArchiveCleanupDBRecreateControllerTest, RequestsWithUnsafeNamesStartNothing) {
  // Each request has one defect: a "../" in the user, profile or machine name, or a missing
  // machine or profile name. A refusal is a null controller, so there is nothing that could be
  // started.
  const nlohmann::json requests[] = {
      {{"ProfileName", profile_->name()}, {"UserName", "../acct"}, {"MPCName", "Mac1"}},
      {{"ProfileName", "../root"}, {"UserName", kUser}, {"MPCName", "Mac1"}},
      {{"ProfileName", profile_->name()}, {"UserName", kUser}, {"MPCName", "../Mac1"}},
      {{"ProfileName", profile_->name()}, {"UserName", kUser}},
      {{"UserName", kUser}, {"MPCName", "Mac1"}},
  };
  for (const auto& request : requests)
    EXPECT_EQ(ArchiveCleanupDBRecreateController::initWithDetails(request, dbHost_), nullptr) << request.dump();
}

// The name is chosen by looking at what exists on disk, so each file created here pushes the next
// answer on by one: "_old", "_old_1", "_old_2". Earlier set-aside tables are thus not overwritten.
TEST(ArchiveCleanupDBRecreateNames, SetAsideNamesCountUp) {
  testsupport::TempDir dir;
  const std::string cleanup = dir.file("acct_cleanup.dk");
  EXPECT_EQ(ArchiveCleanupDBRecreateController::setAsideName(cleanup), dir.file("acct_cleanup_old.dk"));
  dir.write("acct_cleanup_old.dk", "");
  EXPECT_EQ(ArchiveCleanupDBRecreateController::setAsideName(cleanup), dir.file("acct_cleanup_old_1.dk"));
  dir.write("acct_cleanup_old_1.dk", "");
  EXPECT_EQ(ArchiveCleanupDBRecreateController::setAsideName(cleanup), dir.file("acct_cleanup_old_2.dk"));
}

}  // namespace
}  // namespace velmor::daemon
