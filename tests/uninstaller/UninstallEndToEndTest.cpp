// The uninstall script against the real VelmorDaemon, both on a temporary root: the script writes root's
// request where the daemon's resource says, the daemon acts on it at its tick (ends with status 0 and removes
// the file), and the script then disables the unit. Root only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Reports the unit active while the daemon's process lives, and records every call.
constexpr const char* kDaemonSystemctl = R"SH(#!/bin/sh
echo "systemctl $*" >>"$VELMOR_TEST_RECORD"
if [ "$1" = is-active ]; then
  [ -s "$VELMOR_TEST_DAEMON_PIDFILE" ] && kill -0 "$(cat "$VELMOR_TEST_DAEMON_PIDFILE")" 2>/dev/null
fi
)SH";
constexpr const char* kNoPackage = R"SH(#!/bin/sh
exit 1
)SH";

class UninstallEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    for (const auto& [name, text] :
         {std::pair{"systemctl", kDaemonSystemctl}, std::pair{"dpkg-query", kNoPackage}}) {
      const std::string path = dir_.write(std::string("usr/bin/") + name, text);
      ::chmod(path.c_str(), 0755);
    }
    fs::create_directories(dir_.file("var/lib/velmor"));
  }
};

TEST_F(UninstallEndToEndTest, TheDaemonEndsAtItsTickAndTheUnitIsThenDisabled) {
  start();
  ASSERT_GT(pid_, 0);
  std::ofstream(dir_.file("daemon.pid")) << pid_;

  platform::Process script(std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) +
                           "/packaging/velmor-uninstall");
  script.setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                         {"VELMOR_UNINSTALL_ROOT", dir_.path()},
                         {"VELMOR_TEST_RECORD", dir_.file("record")},
                         {"VELMOR_TEST_DAEMON_PIDFILE", dir_.file("daemon.pid")}});
  std::atomic<bool> ended{false};
  platform::ProcessResult outcome;
  ASSERT_TRUE(script.start({}, {}, [&](const platform::ProcessResult& result) {
    outcome = result;
    ended = true;
  }));

  // The daemon is this test's child: reaped here, so the stand-in sees it gone once it ended.
  std::optional<int> daemonStatus;
  bool requestSeen = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!ended && std::chrono::steady_clock::now() < until) {
    requestSeen = requestSeen || TempDir::exists(dir_.file("var/lib/velmor/Uninstall.plist"));
    int status = 0;
    if (!daemonStatus && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      daemonStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  script.waitUntilExit();

  EXPECT_TRUE(requestSeen);
  EXPECT_EQ(daemonStatus, 0) << TempDir::read(dir_.file("daemon.out"));
  EXPECT_FALSE(TempDir::exists(dir_.file("var/lib/velmor/Uninstall.plist")));
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.error;
  EXPECT_EQ(outcome.error.find("did not stop"), std::string::npos) << outcome.error;
  const std::string record = TempDir::read(dir_.file("record"));
  const auto active = record.find("systemctl is-active --quiet velmor-daemon.service\n");
  const auto disable = record.find("systemctl disable --now velmor-daemon.service\n");
  ASSERT_NE(active, std::string::npos) << record;
  ASSERT_NE(disable, std::string::npos) << record;
  EXPECT_LT(active, disable) << record;
}

}  // namespace
