#include "app/remote/VelmorDBManager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/db/Database.h"
#include "platform/LockedPlist.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

namespace fs = std::filesystem;
using velmor::app::ListingAccount;
using velmor::app::VelmorDBManager;

class RecordingDelegate : public velmor::app::VelmorDBManagerDelegate {
 public:
  void updateQuotaAfterBackupUsingLDB() override { ++quotaCalls; }
  void didDBOperationStoped(VelmorDBManager&) override { ++stopped; }
  int quotaCalls = 0;
  int stopped = 0;
};

class VelmorDBManagerTest : public ::testing::Test {
 protected:
  ListingAccount account(bool zts = false) const {
    ListingAccount a;
    a.userName = "ann";
    a.loggedUserName = "Ann";
    a.serverAddress = "10.0.0.1";
    a.webServerAddress = "web.example";
    a.isZtsUser = zts;
    a.mpcName = "/Mac";
    a.changesFolder = dir_.path() + "/changes";
    a.listingFolder = dir_.path() + "/LDB";
    a.detailsFile = dir_.path() + "/details.plist";
    return a;
  }

  std::unique_ptr<VelmorDBManager> manager(const ListingAccount& a) {
    auto m = std::make_unique<VelmorDBManager>(clock_);
    m->setPause([](std::chrono::milliseconds) {});
    m->setMainController(a);
    m->setDelegate(&delegate_);
    return m;
  }

  void tick(VelmorDBManager& m) {
    clock_->advance(VelmorDBManager::kTickInterval);
    m.waitForTicks();
  }

  // The finished change files, in name order.
  std::vector<std::string> changeFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.path() + "/changes", ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  static std::vector<std::string> rowsOf(const std::string& file) {
    velmor::Database db(file);
    std::vector<std::string> rows;
    if (!db.openWithOutKey()) return rows;
    auto rs = db.executeQuery("SELECT OPERATION_TYPE, FILEPATH FROM FILE_TABLE_TEMP ORDER BY FILEPATH");
    while (rs && rs->next()) rows.push_back(rs->stringForColumnIndex(0) + " " + rs->stringForColumnIndex(1));
    return rows;
  }
  // Runs the main queue until it is empty.
  void drainMain() {
    bool done = false;
    platform::DispatchQueue::main()->async([&] { done = true; });
    pump_.runUntil([&] { return done; });
  }

  testsupport::TempDir dir_;
  testsupport::MainQueuePump pump_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  RecordingDelegate delegate_;
};

TEST_F(VelmorDBManagerTest, ATickWritesBackedUpFilesAndDeletionsInTheStoredForm) {
  const std::string kept = dir_.write("home/kept.txt", "abc");
  dir_.write("home/folder/inside.txt", "x");
  auto m = manager(account());
  m->addBackedUpFile(std::string("/private/tmp/x"));
  m->addBackedUpFile(dir_.path() + "/home/folder");
  m->addBackedUpFile(dir_.path() + "/home/vanished.txt");
  m->addBackedUpFile(kept);
  m->addBackedUpFile(std::nullopt);
  m->addFileToDelete(std::string("/Users/a/it's.txt"));
  m->addFileToDelete(std::string("/Mac/Users/b"));
  tick(*m);
  const auto files = changeFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_TRUE(f.ends_with(".dkt")) << f;
  std::string keptStored = "\\\\Mac" + kept;
  std::replace(keptStored.begin(), keptStored.end(), '/', '\\');
  std::vector<std::string> all = rowsOf(files[0]);
  for (const auto& row : rowsOf(files[1])) all.push_back(row);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"DELETE \\\\Mac\\Users\\a\\it''s.txt", "DELETE \\\\Mac\\Users\\b",
                                           "INSERT " + keptStored}));
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_.path() + "/changes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(m->ldbWindowsPathWithString("/Users/a/it's.txt", true), "\\\\Mac\\Users\\a\\it''s.txt");
  EXPECT_EQ(m->ldbWindowsPathWithString("/Mac/Users/a", true), "\\\\Mac\\Users\\a");
  EXPECT_EQ(m->ldbWindowsPathWithString(std::nullopt, true), "\\\\Mac");
}

TEST_F(VelmorDBManagerTest, ADedupAccountsDeletionsAreDroppedUnwritten) {
  ListingAccount a = account();
  a.isDedupServer = true;
  auto m = manager(a);
  m->addFileToDelete(std::string("/Users/a/x"));
  tick(*m);
  EXPECT_TRUE(changeFiles().empty());
  m->setMainController(account());
  tick(*m);
  EXPECT_TRUE(changeFiles().empty()) << "the queue was emptied";
}

TEST_F(VelmorDBManagerTest, AStopWritesWhatIsQueuedAndEndsAtTheNextEmptyTick) {
  auto m = manager(account());
  m->addFileToDelete(std::string("/Users/a/one"));
  tick(*m);
  m->addFileToDelete(std::string("/Users/a/two"));
  m->stopDBOperation();
  tick(*m);
  EXPECT_EQ(changeFiles().size(), 2u) << "two ticks, two files";
  EXPECT_TRUE(m->isRunning());
  tick(*m);
  EXPECT_FALSE(m->isRunning());
  drainMain();
  EXPECT_EQ(delegate_.stopped, 1);
  // Queued after the thread ended: written when the manager goes.
  m->addFileToDelete(std::string("/Users/a/three"));
  m.reset();
  const auto files = changeFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(rowsOf(files[2]), (std::vector<std::string>{"DELETE \\\\Mac\\Users\\a\\three"}));
}

TEST_F(VelmorDBManagerTest, AnImmediateStopLeavesTheQueueUnwritten) {
  auto m = manager(account());
  m->addFileToDelete(std::string("/Users/a/one"));
  m->stopDBOperationImmediately();
  EXPECT_FALSE(m->isRunning());
  m.reset();
  EXPECT_TRUE(changeFiles().empty());
}

TEST_F(VelmorDBManagerTest, TheDetailsFileNamesTheAccountWithoutItsPassword) {
  const struct {
    const char* name;
    bool zts;
    bool defaultKey;
    platform::PlistDict expected;
  } cases[] = {
      {"older account", false, true,
       {{"User Name", "Ann"}, {"Server Address", "10.0.0.1"}, {"Server IP", "10.0.0.1"}, {"WebDAVServer", "web.example"},
        {"Account Type", false}, {"Should perform listing for recalculate", true},
        {"Is listing done for recalculate", false}, {"Kept", "yes"}}},
      {"storage service, default key", true, true,
       {{"User Name", "ann"}, {"Server Address", "10.0.0.1"}, {"Server IP", "10.0.0.1"}, {"WebDAVServer", "web.example"},
        {"Account Type", true}, {"Encryption Key", "NA"}, {"Kept", "yes"}}},
      {"storage service, own key", true, false,
       {{"User Name", "ann"}, {"Server Address", "10.0.0.1"}, {"Server IP", "10.0.0.1"}, {"WebDAVServer", "web.example"},
        {"Account Type", true}, {"Encryption Key", "pvtkey"}, {"Kept", "yes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListingAccount a = account(c.zts);
    a.isDefaultKeyAccount = c.defaultKey;
    ASSERT_TRUE(platform::LockedPlist::update(a.detailsFile, [](platform::PlistDict& d) {
      d = {{"Password", "scrambled"}, {"Kept", "yes"}};
    }));
    auto m = manager(a);
    EXPECT_EQ(platform::LockedPlist::read(a.detailsFile), c.expected);
    m->stopDBOperationImmediately();
  }
  // While the daemon lists this user the file is left as it is.
  const platform::PlistDict listing{{"User Name", "Ann"}, {"isLDBOperationInProgress", true}, {"Server IP", "old"}};
  ASSERT_TRUE(platform::LockedPlist::update(account().detailsFile, [&](platform::PlistDict& d) { d = listing; }));
  auto m = manager(account());
  EXPECT_EQ(platform::LockedPlist::read(account().detailsFile), listing);
}

TEST_F(VelmorDBManagerTest, OnlyOlderAccountsRecomputeTheQuotaAndNotWhileTheDaemonLists) {
  const struct {
    const char* name;
    bool zts;
    bool listing;
    int quotaCalls;
  } cases[] = {{"older account", false, false, 1}, {"storage service", true, false, 0}, {"daemon listing", false, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_.quotaCalls = 0;
    auto m = manager(account(c.zts));
    ASSERT_TRUE(platform::LockedPlist::update(account().detailsFile, [&](platform::PlistDict& d) {
      d["isLDBOperationInProgress"] = c.listing;
    }));
    m->addFileToDelete(std::string("/Users/a/x"));
    tick(*m);
    drainMain();
    EXPECT_EQ(delegate_.quotaCalls, c.quotaCalls);
    m->stopDBOperationImmediately();
  }
}

TEST_F(VelmorDBManagerTest, TheListingDatabaseIsReadThroughTheStoredForm) {
  fs::create_directories(dir_.path() + "/LDB");
  {
    velmor::Database db(dir_.path() + "/LDB/ann.dk");
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate(velmor::VDDatabaseWrapper::kCreateFileTable));
    for (const char* path : {"\\\\Mac\\Users\\o''k", "\\\\Mac\\Users\\p", "\\\\Other\\q"})
      ASSERT_TRUE(db.executeUpdate("INSERT INTO FILE_TABLE VALUES (?, 'd', 1, 'NA', 'NA', 0, 'NA', 'NA')", {path}));
  }
  auto m = manager(account());
  EXPECT_EQ(m->getAllEntriesFromMainDBForRsyncWithPathLike("/Users/o"), (std::vector<std::string>{"Mac/Users/o'k"}));
  EXPECT_EQ(m->getAllEntriesFromMainDBForMPC()->size(), 2u);
  EXPECT_EQ(m->getAllEntriesFromMainDB()->size(), 3u);
}

TEST_F(VelmorDBManagerTest, TheChangesFolderIsTheUsersOwnPerAccount) {
  testsupport::TestResource resource{platform::PlistDict{{"LDBChangesFolder", dir_.path() + "/share/%@/LDBChanges"}}};
  EXPECT_EQ(VelmorDBManager::changesFolderFor("ann"), dir_.path() + "/share/ann/LDBChanges");
  EXPECT_EQ(VelmorDBManager::changesFolderFor("../x"), "");
}

}  // namespace
