#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/login/MonitorLauncher.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::MonitorLauncher;

// A process table holding one monitor of user 1000 and the application of user 1001.
class MonitorLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process("101", 1000, "/usr/lib/velmor/bin/VelmorMonitor");
    process("102", 1001, "/usr/lib/velmor/bin/VelmorApp");
  }
  void process(const std::string& pid, uid_t uid, const std::string& exe) {
    const std::string uidText = std::to_string(uid);
    proc.write(pid + "/status",
               "Name:\tx\nUid:\t" + uidText + "\t" + uidText + "\t" + uidText + "\t" + uidText + "\n");
    std::filesystem::create_symlink(exe, proc.file(pid + "/exe"));
  }
  MonitorLauncher launcher(uid_t uid) {
    return MonitorLauncher(
        {"VelmorMonitor", "/nonexistent/VelmorMonitor", "/usr/share/velmor/monitor", uid, proc.path()});
  }
  testsupport::TempDir proc;
};

TEST_F(MonitorLauncherTest, OnlyTheUsersOwnMonitorCountsAndARunningOneIsNotStartedAgain) {
  EXPECT_TRUE(launcher(1000).runs());
  // Its program does not exist: true means nothing was started.
  EXPECT_TRUE(launcher(1000).ensureRunning());
  // Another user's monitor is not this user's.
  EXPECT_FALSE(launcher(1001).runs());
  EXPECT_FALSE(launcher(1001).ensureRunning());
}

TEST(MonitorLauncherEnvironment, TheMonitorGetsItsOwnResourceNeverTheApplications) {
  QProcessEnvironment own;
  own.insert("VELMOR_BUNDLE_DIR", "/opt/app-bundle");
  own.insert("DISPLAY", ":5");
  const auto named = MonitorLauncher::environmentFor(own, "/opt/monitor-bundle");
  EXPECT_EQ(named.value("VELMOR_BUNDLE_DIR"), "/opt/monitor-bundle");
  EXPECT_EQ(named.value("DISPLAY"), ":5");
  // Without a folder of its own it finds the installed one: the application's is not passed on.
  for (const std::string resource : {"", "relative/monitor"})
    EXPECT_FALSE(MonitorLauncher::environmentFor(own, resource).contains("VELMOR_BUNDLE_DIR")) << resource;
}

}  // namespace
