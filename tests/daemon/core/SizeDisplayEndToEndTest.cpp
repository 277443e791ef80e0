// The size display and the permission check through the real VelmorDaemon, with a throwaway user at the
// console: "CalculateSize" from the application leaves the request in that user's flag files, and
// "SetPermisson" reaches the monitor. Then the watch's checks, as the housekeeping tick calls them, measure a
// size list's waiting folders through the daemon controller. Runs only as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/FakeRegistryEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::PlistDict;
using testsupport::TempDir;

// Waits (up to 10 s) until the file holds the text; false when it never did.
bool waitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (TempDir::exists(path) && TempDir::read(path) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class SizeDisplayEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
  }
  std::string flag(bool local) const {
    return profile_->home() + (local ? "/.local/share/velmor/LocalBackupSetSizeFlag.txt"
                                     : "/.local/share/velmor/BackupSetSizeFlag.txt");
  }
  std::uint16_t startDaemon() {
    pid_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt,
                                    profile_->name());
    const auto ports = platform::PropertyList::readDictionary(dir_.file("bundle/Localizable.plist"));
    return testsupport::waitForDaemonPort(ports ? ports->at("TCPPortFile").stringValue() : "");
  }

};

TEST_F(SizeDisplayEndToEndTest, CalculateSizeLeavesTheRequestInTheConsoleUsersFlags) {
  const std::uint16_t port = startDaemon();
  ASSERT_NE(port, 0) << TempDir::read(dir_.file("daemon.out"));
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.sendMessage("CalculateSize", {{"velmorUserName", "acct"}}));
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "online");
    EXPECT_TRUE(waitForText(flag(local), "acct")) << TempDir::read(dir_.file("daemon.out"));
    struct stat info {};
    ASSERT_EQ(::lstat(flag(local).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, profile_->uid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

TEST_F(SizeDisplayEndToEndTest, SetPermissonFromTheApplicationReachesTheMonitor) {
  const std::uint16_t port = startDaemon();
  ASSERT_NE(port, 0) << TempDir::read(dir_.file("daemon.out"));
  testsupport::DaemonClient monitor(port);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(monitor.connected() && app.connected());
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor",
                                  {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(monitor.read());  // the profile table
  ASSERT_TRUE(app.sendMessage("SetPermisson", ""));
  std::optional<Json> received;
  for (int i = 0; i < 5 && !received; ++i) {
    auto message = monitor.read(std::chrono::seconds(10));
    ASSERT_TRUE(message) << "no SetPermisson within the wait";
    if (message->value("type", "") == "SetPermisson") received = message;
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, (Json{{"type", "SetPermisson"}, {"data", ""}}));
}

// The controller of the daemon with the throwaway user at the console and the test's resource: two checks of
// the online channel, a tick apart, measure the folders still waiting and end the request.
TEST_F(SizeDisplayEndToEndTest, WaitingFoldersAreSizedWithinTwoTicks) {
  auto values = platform::PropertyList::readDictionary(dir_.file("bundle/Localizable.plist"));
  ASSERT_TRUE(values);
  testsupport::TestResource resource(*values);
  auto console = std::make_shared<testsupport::FakeConsoleUser>();
  console->setUser(profile_->name(), profile_->uid());
  velmor::DKUtility::setConsoleUserForTesting(console);

  const std::string home = profile_->home();
  auto own = [&](const std::string& path) {
    for (fs::path p = path; p.string().size() > home.size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0) << p;
  };
  for (const char* name : {"docs/a.txt", "docs/deeper/b.txt", "music/c.bin"}) {
    fs::create_directories(fs::path(home + "/" + name).parent_path());
    std::ofstream(home + "/" + name) << std::string(std::string(name).size(), 'x');
    own(home + "/" + name);
  }
  const std::string list = home + "/.local/share/velmor/acct/BackupSetSize.plist";
  fs::create_directories(fs::path(list).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      list,
      platform::PlistValue(
          PlistDict{{home + "/docs", "--"}, {home + "/music", "--"}, {home + "/known", "7"}}),
      0600));
  own(list);
  std::ofstream(flag(false)) << "acct";
  own(flag(false));

  platform::RunLoop loop;
  UserDS registry(testsupport::fakeRegistryEnvironment());
  {
    VelmorDaemonController controller(loop, registry);
    controller.backupSetDidChange();
    EXPECT_EQ(TempDir::read(flag(false)), "acct.progress");
    // The next tick sees the run under way and leaves it; the run ends by itself.
    controller.backupSetDidChange();
    EXPECT_TRUE(waitForText(flag(false), ""));
  }
  velmor::DKUtility::setConsoleUserForTesting(nullptr);
  const auto sizes = platform::PropertyList::readDictionary(list);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->at(home + "/docs").stringValue(),
            std::to_string(std::string("docs/a.txt").size() + std::string("docs/deeper/b.txt").size()));
  EXPECT_EQ(sizes->at(home + "/music").stringValue(), std::to_string(std::string("music/c.bin").size()));
  EXPECT_EQ(sizes->at(home + "/known").stringValue(), "7");
}

}  // namespace
}  // namespace velmor::daemon
