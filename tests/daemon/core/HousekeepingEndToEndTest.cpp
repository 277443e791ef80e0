// The housekeeping tick of the real VelmorDaemon: a root-owned uninstall request ends it with status 0 at
// its first 30-second tick. Root only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Starts the daemon program as a child process on a temporary folder and watches how it ends. The
// request file is written first, then the daemon is started and its port awaited, and then its
// exit is polled for. The child's pid_ links the last two steps.
class HousekeepingEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    fs::create_directories(dir_.file("var/lib/velmor"));
  }

  void writeRequest(unsigned mode, uid_t owner) {
    const std::string path = dir_.file("var/lib/velmor/Uninstall.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        path, platform::PlistValue(platform::PlistDict{{"KILLDAEMON", true}}), 0644));
    // The mode is set explicitly, whatever the write left, because the permissions and the owner
    // are part of what a test chooses here. Giving the file to another owner needs root.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  }
  void start() {
    pid_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt);
    ASSERT_NE(testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist")), 0)
        << TempDir::read(dir_.file("daemon.out"));
  }
  // The daemon's exit status once it ended within the time-out; nullopt while it runs.
  std::optional<int> exitWithin(std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child still runs, so the loop can keep to its
      // time limit.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once reaped, the number may be given to another process, so it must not be signalled or
        // waited for again.
        pid_ = -1;
        // A death by signal becomes 128 plus its number, for example 137 for SIGKILL, and so
        // cannot pass for a normal exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

};

TEST_F(HousekeepingEndToEndTest, ARootOwnedUninstallRequestEndsTheDaemonWithStatusZero) {
  writeRequest(0644, 0);
  start();
  // A time-out gives nullopt, which is not equal to 0, so a daemon that keeps running fails here
  // too.
  EXPECT_EQ(exitWithin(std::chrono::seconds(60)), 0) << TempDir::read(dir_.file("daemon.out"));
  EXPECT_FALSE(TempDir::exists(dir_.file("var/lib/velmor/Uninstall.plist")));
}

}  // namespace
}  // namespace velmor::daemon
