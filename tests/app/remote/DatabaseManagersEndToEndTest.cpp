// End to end with the real VelmorDaemon on a temporary resource: deletions the application's listing
// manager writes, as the profile's own user, into the user's changes folder leave the account's record
// database at the daemon's next poll; deletions the local destination manager hands over reach the
// destination's device database. Runs only as root (the daemon and a throwaway user).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/remote/LocalVelmorDBManager.h"
#include "app/remote/VelmorDBManager.h"
#include "common/db/Database.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class LinkDelegate : public velmor::app::LocalVelmorDBManagerDelegate {
 public:
  explicit LinkDelegate(testsupport::DaemonClient& link) : link_(link) {}
  void sendData(const nlohmann::json& message, int) override {
    sent = link_.sendMessage(message.at("type").get<std::string>(), message.at("data"));
  }
  bool sent = false;

 private:
  testsupport::DaemonClient& link_;
};

class DatabaseManagersEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
                                           {"SchedulerExecuterPath", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    writeText(dir_.file("mountinfo"), "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                                          " rw,relatime - ext4 /dev/sdb1 rw\n");
    writeRootFile("etc/velmor/settings.plist", {{"RecordDatabasePollSeconds", "1"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "off"}});
    writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", {{"UserName", "acct"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  {{"acct", PlistDict{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "TestMac"}}}});
    writeRootFile("var/lib/velmor/users/acct/LDB/LDBDetails.plist",
                  {{"User Name", "acct"}, {"Password", velmor::encryptedString("pw")}, {"Server IP", "127.0.0.1"},
                   {"Account Type", true},
                   {"Login Date", "2026/12/17 07:00:00"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist", PlistDict{{"VelmorUsername", "acct"}});
    // Only the changes of the profile that holds the account go into its record database.
    recordVerifiedHolder(*profile_, "acct");
  }

  std::string ldb() const { return dir_.file("var/lib/velmor/users/acct/LDB"); }
  std::string drive() const { return dir_.file("media/Disk"); }
  std::string changes() const { return home(".local/share/velmor/acct/LDBChanges"); }

  static void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> recorded() const {
    std::vector<std::string> paths;
    velmor::Database db(ldb() + "/acct.dk");
    if (!db.openWithOutKey()) return paths;
    auto rs = db.executeQuery("SELECT FILEPATH FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next()) paths.push_back(rs->stringForColumnIndex(0));
    return paths;
  }
  std::vector<std::string> changeFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(changes(), ec)) names.push_back(entry.path().filename());
    return names;
  }
  // Waits within a bound that only keeps a broken run from hanging the test.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return condition();
  }
  std::uint16_t startDaemon() {
    pid_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
    return testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist"));
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(DatabaseManagersEndToEndTest, TheUsersDeletionsLeaveTheRecordDatabaseAtTheNextPoll) {
  {
    velmor::VDDatabaseWrapper w;
    w.setPause([](std::chrono::milliseconds) {});
    ASSERT_TRUE(w.initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
    for (const char* name : {"f1", "f2", "f3", "f4", "f5"})
      ASSERT_TRUE(w.insertRecord({std::string("\\\\TestMac\\") + name, "d", 10, "NA", "NA", 0, "NA", "NA"}, false, true));
  }
  const std::uint16_t port = startDaemon();
  ASSERT_NE(port, 0) << TempDir::read(dir_.file("daemon.out"));
  // The profile signs in to the account.
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));

  // The application, as the profile's own user, queues three deletions and ticks once.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(profile_->gid()) != 0 || ::setuid(profile_->uid()) != 0) ::_exit(10);
    auto clock = std::make_shared<platform::ManualClock>();
    velmor::app::ListingAccount account;
    account.userName = "acct";
    account.isZtsUser = true;
    account.mpcName = "/TestMac";
    account.changesFolder = changes();
    account.listingFolder = ldb();
    {
      velmor::app::VelmorDBManager manager(clock);
      manager.setPause([](std::chrono::milliseconds) {});
      manager.setMainController(account);
      for (const char* name : {"/f1", "/f2", "/f3"}) manager.addFileToDelete(std::string(name));
      clock->advance(velmor::app::VelmorDBManager::kTickInterval);
      manager.waitForTicks();
      manager.stopDBOperationImmediately();
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(changeFiles().size(), 1u);

  writeRootFile("var/lib/velmor/BG.plist", {{"Users", PlistArray{"acct"}}});
  EXPECT_TRUE(eventually([&] { return recorded().size() == 2; }))
      << TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")) << "\nBG: "
      << TempDir::read(dir_.file("var/lib/velmor/BG.plist")) << "\nout: " << TempDir::read(dir_.file("daemon.out"));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"\\\\TestMac\\f4", "\\\\TestMac\\f5"}));
  EXPECT_TRUE(eventually([&] { return changeFiles().empty(); })) << testing::PrintToString(changeFiles());
}

TEST_F(DatabaseManagersEndToEndTest, TheLocalManagersDeletionsLeaveTheDestinationsDatabase) {
  fs::create_directories(drive());
  const std::string destination = drive() + "/Velmor/acct/LDB/acct.dkenc";
  fs::create_directories(fs::path(destination).parent_path());
  {
    velmor::LocalDBQueueWrapper index(destination, false);
    std::vector<velmor::LocalIndexEntry> entries;
    for (const char* path : {"/home/x/tree/a.txt", "/home/x/tree/b.txt", "/home/x/tree/c.txt"})
      entries.push_back({path, "", "2026/01/01", "5", "1", "fid", "TestMac", "enc"});
    ASSERT_TRUE(index.localDBInsertOperation(entries));
  }
  // The drive's folders and index are the profile's, as its local backup leaves them.
  ownTree(drive(), *profile_);
  writeText(home(".local/share/velmor/acct/DestinationDrive.plist"), drive());
  own(home(".local/share/velmor/acct/DestinationDrive.plist"));
  const std::uint16_t port = startDaemon();
  ASSERT_NE(port, 0) << TempDir::read(dir_.file("daemon.out"));
  testsupport::DaemonClient link(port);
  ASSERT_TRUE(link.connected());

  testsupport::MainQueuePump pump;
  LinkDelegate delegate(link);
  {
    velmor::app::LocalVelmorDBManager manager(std::make_shared<platform::ManualClock>());
    velmor::app::LocalDestinationAccount account;
    account.userName = "acct";
    account.mpcName = "TestMac";
    account.consoleUserName = profile_->name();
    account.pathToUpdate = fs::path(destination).parent_path().string() + "/";
    manager.setMainController(account);
    manager.setDelegate(&delegate);
    manager.addFileToDelete(std::string("/home/x/tree/a.txt"));
    manager.addFileToDelete(std::string("/home/x/tree/b.txt"));
    // Queued just before the stop: still sent.
    manager.stopDBOperation();
  }
  ASSERT_TRUE(pump.runUntil([&] { return delegate.sent; }));
  const auto names = [&] {
    std::vector<std::string> found;
    velmor::Database db(destination);
    if (!db.open()) return found;
    auto rs = db.executeQuery("SELECT NAME FROM dkfile ORDER BY NAME");
    while (rs && rs->next()) found.push_back(rs->stringForColumnIndex(0));
    return found;
  };
  EXPECT_TRUE(eventually([&] { return names() == std::vector<std::string>{"'c.txt'"}; }))
      << testing::PrintToString(names()) << TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log"));
}

}  // namespace
