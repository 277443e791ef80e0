#include "daemon/remote/RemoteInstall.h"

#include <grp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

class RemoteInstallTest : public ::testing::Test {
 protected:
  RemoteInstallTest()
      : resource_(platform::PlistDict{{"ApplicationRootFolderPath", dir.file("state")},
                                      {"MonitorExecPath", "/opt/velmor/bin/VelmorMonitor"},
                                      {"SystemdRunPath", "/usr/bin/systemd-run"}}) {
    dir.write("state/.keep", "");
  }
  RemoteInstall install() {
    return RemoteInstall(
        console,
        [this](const std::vector<std::string>& argv, uid_t uid) {
          launches.push_back({argv, uid});
          return true;
        },
        [this](const std::string& executable, uid_t uid) {
          checked.push_back(executable);
          return runningFor == uid;
        });
  }

  testsupport::TempDir dir;

 private:
  testsupport::TestResource resource_;

 protected:
  std::shared_ptr<testsupport::FakeConsoleUser> console = std::make_shared<testsupport::FakeConsoleUser>();
  std::vector<std::pair<std::vector<std::string>, uid_t>> launches;
  std::vector<std::string> checked;
  uid_t runningFor = static_cast<uid_t>(-1);
};

TEST_F(RemoteInstallTest, TheMonitorStartsOnlyAsTheConsoleUserInThatUsersSession) {
  console->setNobody();
  EXPECT_FALSE(install().launchMonitor());
  console->setLoginWindow();
  EXPECT_FALSE(install().launchMonitor());
  console->setUser("alice", 1001);
  console->setSession(1001, false);
  EXPECT_FALSE(install().launchMonitor());
  EXPECT_TRUE(launches.empty());

  console->setSession(1001, true);
  EXPECT_TRUE(install().launchMonitor());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].first, (std::vector<std::string>{"/usr/bin/systemd-run", "--user", "--machine=alice@.host",
                                                         "--collect", "/opt/velmor/bin/VelmorMonitor"}));
  EXPECT_EQ(launches[0].second, 1001u);
}

TEST_F(RemoteInstallTest, ARunningMonitorIsLookedForByItsPathAmongTheConsoleUsersProcesses) {
  console->setUser("alice", 1001);
  EXPECT_FALSE(install().isMonitorRunning());
  runningFor = 1001;
  EXPECT_TRUE(install().isMonitorRunning());
  EXPECT_EQ(checked.back(), "/opt/velmor/bin/VelmorMonitor");
  console->setNobody();
  EXPECT_FALSE(install().isMonitorRunning());
}

TEST_F(RemoteInstallTest, TheMarkerIsRootsSharedFileAndReplacesWhatWasThere) {
  const std::string marker = dir.file("state/remoteInstall");
  dir.write("state/remoteInstall", "old");
  ASSERT_TRUE(install().writeRemoteInstallMarker());
  EXPECT_EQ(testsupport::TempDir::read(marker), "remoteInstall");
  struct stat info {};
  ASSERT_EQ(::lstat(marker.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  EXPECT_EQ(info.st_uid, 0u);
  if (const group* shared = ::getgrnam("velmor")) {
    EXPECT_EQ(info.st_gid, shared->gr_gid);
  }
}

}  // namespace
}  // namespace velmor::daemon
