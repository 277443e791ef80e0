// The shell's database managers: which ones a sign-in makes, that a sign-out, another sign-in and the quit
// stop them without losing what was queued (a deletion's change file in the user's folder, the
// destination's deletions handed to the daemon link), and the quota recomputed after an older account's
// deletions.
#include "app/shell/MainControllerDatabases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/db/Database.h"
#include "platform/Clock.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using velmor::app::AccountRecord;
using velmor::app::MainControllerDatabases;

class MainControllerDatabasesTest : public ::testing::Test {
 protected:
  std::unique_ptr<MainControllerDatabases> make() {
    MainControllerDatabases::Hooks hooks;
    hooks.account = [this]() -> const AccountRecord& { return account_; };
    hooks.loggedUserName = [] { return std::string("Ann"); };
    hooks.consoleUser = [] { return std::string("ann"); };
    hooks.mpcName = [] { return std::string("/Mac"); };
    hooks.send = [this](const nlohmann::json& message, int tag) {
      sent_.emplace_back(message, tag);
      return true;
    };
    hooks.currentBackupPath = [this] { return dir_.file("drive/VelmorLocal/ann"); };
    hooks.destinationVolume = [this] { return destination_; };
    hooks.exists = [](const std::string& path) { return fs::exists(path); };
    hooks.filePath = [this](int fileId) -> std::string {
      switch (fileId) {
        case 67: return dir_.file(account_.UserName + "/LDB");
        case 68: return dir_.file(account_.UserName + "/LDBDetails.plist");
        case 71: return dir_.file("drive/Velmor/" + account_.UserName + "/LDB");
        case 73: return dir_.file(account_.UserName + "/LocalLDBDetails.plist");
        default: return {};
      }
    };
    hooks.changesFolder = [this](const std::string& user) { return dir_.file(user + "/LDBChanges"); };
    hooks.updateQuotaAfterBackupUsingLDB = [this] { ++quotaUpdates_; };
    auto databases = std::make_unique<MainControllerDatabases>(std::move(hooks), clock_);
    databases->setPause([](std::chrono::milliseconds) {});
    return databases;
  }

  void signIn(const std::string& user, bool storageService) {
    account_ = AccountRecord{};
    account_.UserName = user;
    account_.isZTS = storageService;
    fs::create_directories(dir_.file(user));
  }

  // The rows of the user's finished change files.
  std::vector<std::string> changeRows(const std::string& user) const {
    std::vector<std::string> rows;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.file(user + "/LDBChanges"), ec)) {
      if (entry.path().extension() != ".dkt") continue;
      velmor::Database db(entry.path().string());
      if (!db.openWithOutKey()) continue;
      auto rs = db.executeQuery("SELECT OPERATION_TYPE, FILEPATH FROM FILE_TABLE_TEMP");
      while (rs && rs->next()) rows.push_back(rs->stringForColumnIndex(0) + " " + rs->stringForColumnIndex(1));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  testsupport::MainQueuePump pump_;
  testsupport::TempDir dir_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  AccountRecord account_;
  std::string destination_;
  std::vector<std::pair<nlohmann::json, int>> sent_;
  int quotaUpdates_ = 0;
};

TEST_F(MainControllerDatabasesTest, ASignInMakesTheListingManagerAndTheDestinationsOnlyWhenItsDriveIsThere) {
  fs::create_directories(dir_.file("drive"));
  struct Case {
    const char* name;
    bool storageService;
    std::string destination;
    bool local;
  };
  const std::vector<Case> cases = {
      {"storage service, drive there", true, dir_.file("drive"), true},
      {"storage service, drive gone", true, dir_.file("gone"), false},
      {"storage service, none recorded", true, "", false},
      {"older account, drive there", false, dir_.file("drive"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto databases = make();
    EXPECT_EQ(databases->dbManager(), nullptr);
    signIn("ann", c.storageService);
    destination_ = c.destination;
    databases->signedIn();
    ASSERT_NE(databases->dbManager(), nullptr);
    EXPECT_TRUE(databases->dbManager()->isRunning());
    EXPECT_EQ(databases->localDBManager() != nullptr, c.local);
    databases->signedOut();
    EXPECT_EQ(databases->dbManager(), nullptr);
    EXPECT_EQ(databases->localDBManager(), nullptr);
  }
}

// A deletion queued just before the sign-out (no tick took it) is still written to the user's own folder,
// in the stored form with the machine folder; so is one queued before another account signs in, each in
// its own account's folder.
TEST_F(MainControllerDatabasesTest, DeletionsQueuedBeforeASignOutOrAnotherSignInLeaveTheirChangeFiles) {
  auto databases = make();
  signIn("ann", true);
  databases->signedIn();
  databases->dbManager()->addFileToDelete(std::string("/Users/ann/it's.txt"));
  signIn("bob", true);
  databases->signedIn();
  EXPECT_EQ(changeRows("ann"), (std::vector<std::string>{"DELETE \\\\Mac\\Users\\ann\\it''s.txt"}));
  databases->dbManager()->addFileToDelete(std::string("/Users/bob/b.txt"));
  databases->signedOut();
  EXPECT_EQ(changeRows("bob"), (std::vector<std::string>{"DELETE \\\\Mac\\Users\\bob\\b.txt"}));
  EXPECT_EQ(changeRows("ann").size(), 1u);
}

// An older account's deletions written by a tick ask for the quota; a storage-service account's do not.
TEST_F(MainControllerDatabasesTest, AnOlderAccountsWrittenDeletionsRecomputeTheQuota) {
  for (const bool storageService : {false, true}) {
    SCOPED_TRACE(storageService ? "storage service" : "older");
    quotaUpdates_ = 0;
    auto databases = make();
    signIn(storageService ? "zed" : "old", storageService);
    databases->signedIn();
    databases->dbManager()->addFileToDelete(std::string("/Users/x.txt"));
    clock_->advance(velmor::app::VelmorDBManager::kTickInterval);
    databases->dbManager()->waitForTicks();
    // A marker behind whatever the tick posted.
    bool marked = false;
    platform::DispatchQueue::main()->async([&] { marked = true; });
    ASSERT_TRUE(pump_.runUntil([&] { return marked; }));
    EXPECT_EQ(quotaUpdates_, storageService ? 0 : 1);
    EXPECT_EQ(changeRows(account_.UserName).size(), 1u);
  }
}

// At quit the destination's queued deletions reach the daemon link for the profile, and the managers are
// gone.
TEST_F(MainControllerDatabasesTest, TheQuitHandsTheDestinationsDeletionsToTheDaemonLink) {
  fs::create_directories(dir_.file("drive"));
  destination_ = dir_.file("drive");
  auto databases = make();
  signIn("ann", true);
  databases->signedIn();
  ASSERT_NE(databases->localDBManager(), nullptr);
  databases->localDBManager()->addFileToDelete(std::string("/Users/ann/a.txt"));
  databases->quit();
  EXPECT_EQ(databases->localDBManager(), nullptr);
  EXPECT_EQ(databases->dbManager(), nullptr);
  ASSERT_TRUE(pump_.runUntil([&] { return !sent_.empty(); }));
  ASSERT_EQ(sent_.size(), 1u);
  const nlohmann::json& message = sent_[0].first;
  EXPECT_EQ(message["type"], "DeleteFilesFromDB");
  EXPECT_EQ(sent_[0].second, 0);
  EXPECT_EQ(message["data"], (nlohmann::json{{"deleteArray", {"/Users/ann/a.txt"}},
                                              {"Profile", "ann"},
                                              {"mpcName", "/Mac"},
                                              {"UserName", "ann"},
                                              {"JobType", "IntBackup"},
                                              {"State", "Start"},
                                              {"isRemoteStart", "0"},
                                              {"Location", "Local"}}));
}

// Calls the managers posted before the controller went reach nobody.
TEST_F(MainControllerDatabasesTest, CallsPostedAfterTheControllerWentReachNobody) {
  fs::create_directories(dir_.file("drive"));
  destination_ = dir_.file("drive");
  {
    auto databases = make();
    signIn("ann", true);
    databases->signedIn();
    databases->localDBManager()->addFileToDelete(std::string("/Users/ann/a.txt"));
  }
  bool marked = false;
  platform::DispatchQueue::main()->async([&] { marked = true; });
  ASSERT_TRUE(pump_.runUntil([&] { return marked; }));
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
