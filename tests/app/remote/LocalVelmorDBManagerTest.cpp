/*
 * Drives a database manager through its queue of backed-up and deleted files with a hand-moved
 * clock, so that no test waits for real time. Backed-up files end up as rows in progress databases
 * below the destination, and deletions leave as messages to a recording delegate. Both happen on a
 * tick, and the messages arrive over the main queue, which is why a test ticks, lets the work
 * finish and drains that queue before it looks. The remaining tests cover stopping, path forms,
 * the account details file and reading entries back from a device database.
 */
#include "app/remote/LocalVelmorDBManager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/db/Database.h"
#include "common/db/LocalVDDatabaseWrapper.h"
#include "platform/LockedPlist.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using velmor::app::LocalDestinationAccount;
using velmor::app::LocalVelmorDBManager;

class RecordingLink : public velmor::app::LocalVelmorDBManagerDelegate {
 public:
  void sendData(const nlohmann::json& message, int tag) override {
    sent.push_back(message);
    tags.push_back(tag);
  }
  void didDBOperationStoped(LocalVelmorDBManager&) override { ++stopped; }
  std::vector<nlohmann::json> sent;
  std::vector<int> tags;
  int stopped = 0;
};

class LocalVelmorDBManagerTest : public ::testing::Test {
 protected:
  LocalDestinationAccount account() const {
    LocalDestinationAccount a;
    a.userName = "ann";
    a.serverAddress = "10.0.0.1";
    a.webServerAddress = "web.example";
    a.mpcName = "/Mac";
    a.consoleUserName = "annlocal";
    a.pathToUpdate = dir_.path() + "/drive/LDBNEW/root/";
    a.detailsFile = dir_.path() + "/local-details.plist";
    return a;
  }
  // The pause is replaced by one that returns at once, so waits inside the manager cost no time.
  // The delegate is passed as a plain pointer to a fixture member; the managers are locals of the
  // tests and are gone before link_ is.
  std::unique_ptr<LocalVelmorDBManager> manager() {
    auto m = std::make_unique<LocalVelmorDBManager>(clock_);
    m->setPause([](std::chrono::milliseconds) {});
    m->setMainController(account());
    m->setDelegate(&link_);
    return m;
  }
  // The order matters: the clock moves by exactly one interval, the work of that tick is waited
  // for, and after that the main queue delivers what the work posted. Draining earlier could miss
  // a message that has yet to be queued.
  void tick(LocalVelmorDBManager& m) {
    clock_->advance(LocalVelmorDBManager::kTickInterval);
    m.waitForTicks();
    drainMain();
  }
  // Blocks run in the order they were queued, so when this one has run, everything posted to the
  // main queue before it has been delivered.
  void drainMain() {
    bool done = false;
    platform::DispatchQueue::main()->async([&] { done = true; });
    pump_.runUntil([&] { return done; });
  }
  platform::PlistDict record(const std::string& path) const {
    return {{"filename", path}, {"VersionNumber", "2"}, {"folderID", "fid"}, {"mpcName", "Mac"},
            {"encFilename", "enc"}};
  }
  // The rows of the destination's progress databases.
  std::vector<std::string> progressRows() const {
    std::vector<std::string> rows;
    std::error_code ec;
    // With an error code the iterator does not throw when the folder is missing; the loop is
    // skipped and the result is empty. The check that no rows exist before the first write relies
    // on this.
    for (const auto& entry : fs::directory_iterator(account().pathToUpdate, ec)) {
      if (entry.path().extension() != ".dkt") continue;
      velmor::Database db(entry.path().string());
      if (!db.open()) continue;
      auto rs = db.executeQuery("SELECT FILEPATH, VERSION, FOLDER_ID, MPC, ENC_NAME FROM FILE_TABLE_TEMP");
      while (rs && rs->next()) {
        std::string row;
        for (int i = 0; i < 5; ++i) row += (i ? "|" : "") + rs->stringForColumnIndex(i);
        rows.push_back(row);
      }
    }
    // A folder's files come in no particular order, so the rows are sorted to make them
    // comparable.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  testsupport::TempDir dir_;
  testsupport::MainQueuePump pump_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  RecordingLink link_;
};

TEST_F(LocalVelmorDBManagerTest, DuringALocalBackupTicksWaitFor1000Files) {
  auto m = manager();
  m->setMIsLocalBackupRunning(true);
  // One deletion waits alongside the files, which shows that the threshold holds back the messages
  // as well as the rows. It goes out with the tick that finds 1000 files.
  m->addFileToDelete(std::string("/Mac/Users/a/gone.txt"));
  // 999 files are one short of the threshold, so the first tick must leave everything queued. The
  // single file added afterwards makes 1000, and the next tick writes them all, the earlier 999
  // included.
  for (int i = 0; i < 999; ++i) m->addBackedUpFile(record(dir_.write("src/f" + std::to_string(i), "x")));
  tick(*m);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_TRUE(progressRows().empty());
  m->addBackedUpFile(record(dir_.write("src/last", "x")));
  tick(*m);
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(progressRows().size(), 1000u);
}

TEST_F(LocalVelmorDBManagerTest, BackedUpFilesBecomeDestinationRowsExceptPrivateAndIncompleteOnes) {
  const std::string kept = dir_.write("src/kept.txt", "abc");
  auto m = manager();
  m->addBackedUpFile(record(kept));
  platform::PlistDict partial = record(dir_.write("src/partial.txt", "x"));
  partial.erase("encFilename");
  m->addBackedUpFile(partial);
  m->addBackedUpFile(record("/private/var/x"));
  // This path is a folder. It is left out like the private path, the record without encFilename
  // and the missing record, so that of five additions one row remains.
  m->addBackedUpFile(record(dir_.path() + "/src"));
  m->addBackedUpFile(std::nullopt);
  tick(*m);
  EXPECT_EQ(progressRows(), (std::vector<std::string>{"/Mac" + kept + "|2|fid|Mac|enc"}));
}

TEST_F(LocalVelmorDBManagerTest, DeletionsGoToTheDaemonAsOneMessageAndAStopStillSendsThem) {
  auto m = manager();
  m->addFileToDelete(std::string("/Mac/Users/a/b.txt"));
  m->addFileToDelete(std::string("/Mac/Users/a/c.txt"));
  tick(*m);
  ASSERT_EQ(link_.sent.size(), 1u);
  EXPECT_EQ(link_.tags, std::vector<int>{0});
  EXPECT_EQ(link_.sent[0], (nlohmann::json{{"type", "DeleteFilesFromDB"},
                                           {"data",
                                            {{"deleteArray", {"/Mac/Users/a/b.txt", "/Mac/Users/a/c.txt"}},
                                             {"Profile", "annlocal"},
                                             {"mpcName", "/Mac"},
                                             {"UserName", "ann"},
                                             {"JobType", "IntBackup"},
                                             {"State", "Start"},
                                             {"isRemoteStart", "0"},
                                             {"Location", "Local"}}}}));
  m->addFileToDelete(std::string("/Mac/Users/a/d.txt"));
  // The stop itself hands over the deletion still queued, without another tick. The message
  // reaches the delegate through the main queue, hence the drain before the count.
  m->stopDBOperation();
  EXPECT_FALSE(m->isRunning());
  drainMain();
  ASSERT_EQ(link_.sent.size(), 2u);
  EXPECT_EQ(link_.sent[1]["data"]["deleteArray"], nlohmann::json::array({"/Mac/Users/a/d.txt"}));
  EXPECT_EQ(link_.stopped, 1);
  // Queued after the stop: sent when the manager goes.
  m->addFileToDelete(std::string("/Mac/Users/a/e.txt"));
  m.reset();
  drainMain();
  ASSERT_EQ(link_.sent.size(), 3u);
  EXPECT_EQ(link_.sent[2]["data"]["deleteArray"], nlohmann::json::array({"/Mac/Users/a/e.txt"}));
}

TEST_F(LocalVelmorDBManagerTest, DestinationPathForms) {
  auto m = manager();
  // The computer's name is compared in capitals for a wifi device and as given otherwise. A path
  // that already starts with it is kept, one that lacks just the slash gets it, and any other gets
  // the whole name in front: "/Users/x" becomes "/MAC/Users/x" or "/Mac/Users/x".
  const struct {
    bool wifi;
    const char* path;
    const char* stored;
  } cases[] = {{true, "/MAC/x", "/MAC/x"},   {true, "MAC/x", "/MAC/x"},   {true, "/Users/x", "/MAC/Users/x"},
               {false, "/Mac/x", "/Mac/x"}, {false, "/Users/x", "/Mac/Users/x"}};
  for (const auto& c : cases) {
    m->setMIsWifiDevice(c.wifi);
    EXPECT_EQ(m->ldbWindowsPathWithString(c.path, true), c.stored) << c.path;
  }
  EXPECT_EQ(m->ldbWindowsPathWithString("/Users/x", false), "/Users/x");
  // The literal stands for two backslashes followed by Mac. The wifi setting is still false here,
  // left over from the last case.
  EXPECT_EQ(m->ldbWindowsPathWithString(std::nullopt, true), "\\\\Mac");
}

TEST_F(LocalVelmorDBManagerTest, TheDetailsFileNamesTheDestinationsAccountWithoutItsPassword) {
  // The file is filled beforehand with a password and an unrelated entry. Setting the account must
  // merge into it: the password goes, "Kept" survives, and the file can be read back as soon as
  // the call returns.
  ASSERT_TRUE(platform::LockedPlist::update(account().detailsFile, [](platform::PlistDict& d) {
    d = {{"Password", "scrambled"}, {"Kept", "yes"}};
  }));
  LocalDestinationAccount a = account();
  a.isDefaultKeyAccount = false;
  LocalVelmorDBManager m(clock_);
  m.setMainController(a);
  EXPECT_EQ(platform::LockedPlist::read(a.detailsFile),
            (platform::PlistDict{{"User Name", "ann"}, {"Server Address", "10.0.0.1"}, {"Server IP", "10.0.0.1"},
                                 {"WebDAVServer", "web.example"}, {"Account Type", true}, {"Encryption Key", "key"},
                                 {"Kept", "yes"}}));
}

TEST_F(LocalVelmorDBManagerTest, EntriesOfAPathComeFromTheDeviceDatabase) {
  const std::string docs = dir_.path() + "/docs";
  fs::create_directories(docs);
  {
    // The inner block destroys this wrapper before the manager reads the same database. Path and
    // user name match those of account(), which is how the manager finds it.
    velmor::LocalVDDatabaseWrapper device;
    device.setIsDedupServer(false);
    device.setPause([](std::chrono::milliseconds) {});
    device.setIsCalledFromReindexing(true);
    ASSERT_TRUE(device.initializeDatabaseAtPath(account().pathToUpdate, "ann", true));
    ASSERT_TRUE(device.initializeReIndex());
    device.addFolderToDatabase("/Mac" + docs, "", "0");
    std::vector<velmor::LocalIndexResultRecord> files;
    for (const char* name : {"a.txt", "b.txt"}) {
      velmor::LocalIndexResultRecord r;
      // Files carry their bare names, and the folder is given once to addFilesToDatabase; the
      // manager returns the two joined, with the computer's name in front. The folder's own entry
      // differs from them by its closing slash.
      r.set("FilePath", name);
      r.set("FileModificationTime", "2024/01/02 03:04:05");
      r.set("FileSize", "1");
      r.set("VersionNumber", "1");
      r.set("folderID", "fid");
      r.set("mpcName", "Mac");
      r.set("encFilename", std::string("enc-") + name);
      files.push_back(r);
    }
    device.addFilesToDatabase(files, "/Mac" + docs);
    ASSERT_TRUE(device.concludeReIndex());
  }
  auto m = manager();
  auto inside = m->getAllEntriesFromMainDBWithPathLike("/Mac" + docs);
  std::sort(inside.begin(), inside.end());
  // The folder's own entry and its files.
  EXPECT_EQ(inside, (std::vector<std::string>{"/Mac" + docs + "/", "/Mac" + docs + "/a.txt", "/Mac" + docs + "/b.txt"}));
  EXPECT_EQ(m->getAllEntriesFromMainDBWithPathLike("/Mac" + docs + "/a.txt"),
            (std::vector<std::string>{"/Mac" + docs + "/a.txt"}));
  EXPECT_TRUE(m->getAllEntriesFromMainDBWithPathLike("/Mac" + docs + "/none.txt").empty());
}

}  // namespace
