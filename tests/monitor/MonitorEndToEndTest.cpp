// The real VelmorMonitor against the real VelmorDaemon, as a throwaway user on a private X display: the
// monitor's ping registers the profile and its account, which a client of root's sees in the daemon's
// "ResetProfileUser" table. Needs root (the daemon and the throwaway user); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/XvfbSession.h"

namespace {

using nlohmann::json;
using testsupport::env;
using testsupport::XvfbSession;

TEST(MonitorEndToEnd, TheRealMonitorRegistersAsTheProfilesMonitorWithTheRealDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  const std::string monitorProgram = env("VELMOR_TEST_BINARY_DIR") + "/monitor/VelmorMonitor";
  ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"));
  ASSERT_TRUE(std::filesystem::exists(monitorProgram));

  // The daemon's and the monitor's resources under one folder the throwaway user may read.
  testsupport::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string source = env("VELMOR_TEST_SOURCE_DIR");
  for (const char* program : {"daemon", "monitor"})
    ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + dir.path() + "' " + program +
                           " > /dev/null").c_str()),
              0);

  // The profile's last sign-in.
  const std::string account = "monitor-e2e@example.com";
  std::filesystem::create_directories(profile->home() + "/.config/velmor");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      profile->home() + "/.config/velmor/LastLoginDetails.plist",
      platform::PlistValue(platform::PlistDict{{"VelmorUsername", account},
                                               {"Username", account},
                                               {"DunmeerUserName", account},
                                               {"RememberDetails", 1}})));
  ASSERT_EQ(std::system(("chown -R " + profile->name() + ": '" + profile->home() + "/.config'").c_str()), 0);
  // The monitor's trace, in the folder of the daemon's, is the user's file.
  std::filesystem::create_directories(dir.file("var/log/velmor"));
  const std::string monitorTrace = dir.file("var/log/velmor/MonitorTrace.log");
  ASSERT_EQ(std::system(("install -m 0600 -o " + profile->name() + " /dev/null '" + monitorTrace + "'").c_str()), 0);

  const pid_t daemon = testsupport::spawnDaemon(dir.file("bundle"), dir.file("daemon.out"), std::nullopt, profile->name());
  ASSERT_GT(daemon, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{daemon};
  const std::uint16_t port = testsupport::waitForDaemonPort(dir.file("run/velmor/ClientLinkPort.plist"));
  ASSERT_NE(port, 0) << testsupport::TempDir::read(dir.file("daemon.out"));

  // Root's own monitor client: it hears every table the daemon sends after a registration.
  testsupport::DaemonClient observer(port);
  ASSERT_TRUE(observer.connected());
  ASSERT_TRUE(observer.sendMessage("PingFromMonitor", json{{"profileName", "root"}}));

  auto environment = display->environment();
  environment["HOME"] = profile->home();
  environment["USER"] = profile->name();
  environment["VELMOR_BUNDLE_DIR"] = dir.file("monitor-bundle");
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment["XDG_CONFIG_HOME"] = profile->home() + "/.config";
  environment.erase("DBUS_SESSION_BUS_ADDRESS");
  platform::Process monitor(monitorProgram);
  monitor.setEnvironment(environment);
  monitor.setUser(profile->name());
  monitor.setWorkingDirectory(profile->home());
  std::string errors;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(monitor.start([](std::string_view) {}, [&](std::string_view chunk) { errors += chunk; },
                            [&](const platform::ProcessResult&) { ended = true; }));
  struct Stop {
    platform::Process& monitor;
    ~Stop() {
      monitor.sendSignal(SIGTERM);
      monitor.waitUntilExit();
    }
  } stop{monitor};

  // The table names the throwaway profile with the account its monitor signed in with.
  bool named = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!named && !ended && std::chrono::steady_clock::now() < deadline) {
    const auto message = observer.read(std::chrono::seconds(2));
    if (!message || !message->is_object() || message->value("type", "") != "ResetProfileUser") continue;
    const json& table = (*message)["data"];
    named = table.is_object() && table.contains(profile->name()) && table[profile->name()] == account;
  }
  EXPECT_TRUE(named) << errors << testsupport::TempDir::read(monitorTrace)
                     << testsupport::TempDir::read(dir.file("daemon.out"));
  EXPECT_FALSE(ended) << errors;
  // Its first start made it the user's login item, in the user's own autostart folder.
  EXPECT_TRUE(std::filesystem::exists(profile->home() + "/.config/autostart/velmor-monitor.desktop"));
}

}  // namespace
