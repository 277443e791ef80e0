// The real VelmorApp against the real VelmorDaemon, as a throwaway user on a private X display: the stored
// sign-in registers the account with the daemon, the main window is found by its title, "Backup now"
// pressed by its keyboard mnemonic reaches the daemon, the daemon's progress reaches the panel, and a
// termination signal ends the application with its last request (stop the size calculation) delivered.
// Needs root (the daemon and the throwaway user); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/foundation/LoginSecrets.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/XvfbSession.h"

namespace {

using testsupport::env;
using testsupport::XvfbSession;

// Every trace the daemon wrote so far, one text.
std::string daemonTraces(const std::string& root) {
  std::string all;
  std::error_code ec;
  const std::filesystem::path logs = root + "/var/log/velmor";
  if (!std::filesystem::exists(logs, ec)) return all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec)) {
    if (entry.is_regular_file(ec)) all += testsupport::TempDir::read(entry.path().string());
  }
  return all;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

TEST(AppEndToEnd, TheStoredSignInRegistersAndBackupNowReachesTheDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  if (XvfbSession::findProgram("xdotool").empty())
    GTEST_SKIP() << "xdotool is not installed: no outside driver";
  const std::string appProgram = env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp";
  ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"));
  ASSERT_TRUE(std::filesystem::exists(appProgram));

  // Both resources under one folder the throwaway user may read: the daemon's port file is found there.
  testsupport::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string source = env("VELMOR_TEST_SOURCE_DIR");
  ASSERT_EQ(
      std::system(("bash '" + source + "/scripts/make-resource' '" + dir.path() + "' > /dev/null").c_str()),
      0);
  ASSERT_EQ(std::system(
                ("bash '" + source + "/scripts/make-resource' '" + dir.path() + "' app > /dev/null").c_str()),
            0);

  // The profile's last sign-in: the details in its file, the password in its keychain.
  const std::string account = "e2e@example.com";
  const std::string details = profile->home() + "/.config/velmor/LastLoginDetails.plist";
  std::filesystem::create_directories(profile->home() + "/.config/velmor");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      details, platform::PlistValue(platform::PlistDict{{"VelmorUsername", account},
                                                        {"Username", account},
                                                        {"isZTS", true},
                                                        {"AccountPlanType", "Personal"},
                                                        {"RememberDetails", 1}})));
  ASSERT_EQ(std::system(("chown -R " + profile->name() + ": '" + profile->home() + "/.config'").c_str()), 0);
  ASSERT_FALSE(velmor::LoginSecrets().store(profile->name(), account, "VelmorPassword", "secret-e2e"));

  // The application's own trace, in the folder of the daemon's, is the user's file.
  std::filesystem::create_directories(dir.file("var/log/velmor"));
  const std::string appTrace = dir.file("var/log/velmor/AppInterfaceTrace.log");
  ASSERT_EQ(std::system(("install -m 0600 -o " + profile->name() + " /dev/null '" + appTrace + "'").c_str()),
            0);

  const pid_t daemon =
      testsupport::spawnDaemon(dir.file("bundle"), dir.file("daemon.out"), std::nullopt, profile->name());
  ASSERT_GT(daemon, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{daemon};
  ASSERT_NE(testsupport::waitForDaemonPort(dir.file("run/velmor/ClientLinkPort.plist")), 0)
      << testsupport::TempDir::read(dir.file("daemon.out"));

  auto environment = display->environment();
  environment["HOME"] = profile->home();
  environment["USER"] = profile->name();
  environment["VELMOR_BUNDLE_DIR"] = dir.file("app-bundle");
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment.erase("DBUS_SESSION_BUS_ADDRESS");
  platform::Process app(appProgram);
  app.setEnvironment(environment);
  app.setUser(profile->name());
  app.setWorkingDirectory(profile->home());
  std::string errors;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(app.start([](std::string_view) {}, [&](std::string_view chunk) { errors += chunk; },
                        [&](const platform::ProcessResult&) { ended = true; }));
  struct Stop {
    platform::Process& app;
    ~Stop() {
      app.sendSignal(SIGTERM);
      app.waitUntilExit();
    }
  } stop{app};

  // The registration of the account and the profile.
  const std::string registered =
      "PingMessage Received Registering Client For User : " + account + " Profile : " + profile->name();
  EXPECT_TRUE(waitFor([&] { return daemonTraces(dir.path()).find(registered) != std::string::npos || ended; },
                      std::chrono::seconds(60)))
      << errors << daemonTraces(dir.path());

  std::vector<unsigned long> windows;
  ASSERT_TRUE(waitFor(
      [&] {
        windows = display->findWindowsByName("^Velmor$");
        return !windows.empty() || ended;
      },
      std::chrono::seconds(60)));
  ASSERT_FALSE(windows.empty()) << errors;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string error;
  EXPECT_FALSE(display->screenshot("signed-in-main-window", windows.front(), error).empty()) << error;

  // "Backup now" by its mnemonic: the request reaches the daemon for the account and the profile.
  // No window manager runs: the window takes the focus itself, then the key goes as typed.
  display->xdotool({"windowfocus", "--sync", std::to_string(windows.front())});
  ASSERT_EQ(display->xdotool({"key", "alt+b"}), 0);
  // The daemon starts the backup and its first progress message prepares the screen, whose panel shows.
  const bool progressed = waitFor(
      [&] {
        return testsupport::TempDir::read(appTrace).find(
                   "Adding Job at Client at first message received for operation OnlineBackupOp") !=
               std::string::npos;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(progressed) << daemonTraces(dir.path()) << testsupport::TempDir::read(appTrace);
  EXPECT_FALSE(display->screenshot("backup-now-progress", windows.front(), error).empty()) << error;
  EXPECT_FALSE(ended) << errors;

  // A termination signal: the application quits without its close dialog, and the size calculation's stop
  // leaves before the process does.
  auto stops = [&] {
    const std::string traces = daemonTraces(dir.path());
    std::size_t count = 0;
    for (auto at = traces.find("StopSizeCalculationOfUIDisplay"); at != std::string::npos;
         at = traces.find("StopSizeCalculationOfUIDisplay", at + 1))
      ++count;
    return count;
  };
  const std::size_t before = stops();
  ASSERT_TRUE(app.sendSignal(SIGTERM));
  EXPECT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(30))) << errors;
  EXPECT_TRUE(waitFor([&] { return stops() > before; }, std::chrono::seconds(10)))
      << daemonTraces(dir.path());
}

}  // namespace
