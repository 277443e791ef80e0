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
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/monitor/RunningMonitor.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using nlohmann::json;
using testsupport::env;
using testsupport::TempDir;
using testsupport::XvfbSession;

using testsupport::RunningMonitor;

TEST(MonitorEndToEnd, TheRealMonitorRegistersAsTheProfilesMonitorWithTheRealDaemon) {
  if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon"));
  ASSERT_TRUE(std::filesystem::exists(env("VELMOR_TEST_BINARY_DIR") + "/monitor/VelmorMonitor"));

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

  RunningMonitor monitor(*display, *profile, dir.file("monitor-bundle"));
  ASSERT_TRUE(monitor.started());
  const auto& ended = monitor.ended();
  const std::string& errors = monitor.errors();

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

namespace {

// A scheduled backup that the daemon runs against the storage-utility stand-in, slowly enough to be
// watched, followed by the real monitor in the tray: its menu, its progress window with the daemon's
// figures, and the pause that the daemon carries out.
class MonitorScheduledJobEndToEnd : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    prepareScheduledBackupAccount();
    standIn_.shareWith(profile_->uid(), profile_->gid());
    // A second before each file: long enough to open the window and pause.
    standIn_.setScript("slow 1000\n");
    // The monitor's signed-in account.
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"DunmeerUserName", "acct"}});
    for (int i = 0; i < 40; ++i) ownedFile("tree/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    // The backup set lies below the temporary folder, which the fixed exclusions leave out, in a profile
    // whose name holds the fixed partial names: the account's stored lists have those off, so the
    // preference tabs' seeding at the sign-in keeps them off.
    const platform::PlistDict partials{{"Velmor", 0}, {"VelmorLocal", 0}, {"Velmor Ruderazid", 0}};
    ownedPlist(".config/velmor/Velmor.plist",
               platform::PlistDict{{"acct", platform::PlistDict{{"Default Exclusion", platform::PlistDict{{"/usr", 1}, {"/tmp", 0}}},
                                                                {"Partial File Exclusion", partials}}}});
  }

  testsupport::StandInUtility standIn_;
};

std::vector<unsigned long> waitForWindows(const std::function<std::vector<unsigned long>()>& find,
                                          const std::atomic<bool>& ended) {
  std::vector<unsigned long> windows;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (windows.empty() && !ended && std::chrono::steady_clock::now() < deadline) {
    windows = find();
    if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return windows;
}

TEST_F(MonitorScheduledJobEndToEnd, TheTrayMenuOpensTheRunningJobsProgressWhosePauseAndResumeReachTheDaemon) {
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  const std::string trayer = XvfbSession::findProgram("trayer");
  if (trayer.empty() || XvfbSession::findProgram("xdotool").empty())
    GTEST_SKIP() << "trayer and xdotool are needed: a tray to dock in and an outside driver";
  const std::string source = env("VELMOR_TEST_SOURCE_DIR");
  ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + dir_.path() + "' monitor > /dev/null").c_str()), 0);
  std::filesystem::create_directories(dir_.file("var/log/velmor"));
  const std::string monitorTrace = dir_.file("var/log/velmor/MonitorTrace.log");
  ASSERT_EQ(std::system(("install -m 0600 -o " + profile_->name() + " /dev/null '" + monitorTrace + "'").c_str()), 0);

  // An XEmbed tray on the display; the monitor docks its icon there.
  platform::Process tray(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  tray.setEnvironment(display->environment());
  std::atomic<bool> trayEnded{false};
  ASSERT_TRUE(tray.start([](std::string_view) {}, [](std::string_view) {},
                         [&](const platform::ProcessResult&) { trayEnded = true; }));
  struct StopTray {
    platform::Process& tray;
    ~StopTray() {
      tray.sendSignal(SIGTERM);
      tray.waitUntilExit();
    }
  } stopTray{tray};

  ASSERT_NE(start(), 0);
  RunningMonitor monitor(*display, *profile_, dir_.file("monitor-bundle"));
  ASSERT_TRUE(monitor.started());
  const auto& ended = monitor.ended();
  const std::string& errors = monitor.errors();

  // The icon docks in the tray.
  const auto icons = waitForWindows([&] { return display->findWindowsByClass("VelmorMonitor"); }, ended);
  ASSERT_FALSE(icons.empty()) << errors;

  // A scheduled backup due now.
  const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  ASSERT_TRUE(testsupport::writeBackupDueNow(archive, "acct", profile_->name(), home("ref")));
  // It runs: its first file reached the stand-in's server.
  const auto runningDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool running = false;
  while (!running && std::chrono::steady_clock::now() < runningDeadline) {
    const auto entries = velmor::ScheduleArchive::read(archive);
    running = entries && !velmor::ScheduleArchive::items(*entries).empty() &&
              velmor::ScheduleArchive::items(*entries)[0].status() == velmor::VelmorScheduleItem::kInProgress;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(running) << TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log"));
  // An installation's users read the archive as members of its group; a test machine has no such group,
  // so the running item's archive is made readable as the group would make it.
  ::chmod(archive.c_str(), 0644);
  std::this_thread::sleep_for(std::chrono::seconds(3));

  // A click on the icon opens the menu; the progress item is picked by keyboard.
  display->xdotool({"mousemove", "--window", std::to_string(icons.front()), "4", "4", "click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::string error;
  EXPECT_FALSE(display->screenshot("monitor-tray-menu-scheduled-backup", 0, error, "monitor").empty()) << error;
  display->xdotool({"key", "Down", "Down", "Return"});
  const auto windows = waitForWindows([&] { return display->findWindowsByName("Scheduled online job"); }, ended);
  ASSERT_FALSE(windows.empty()) << errors << TempDir::read(monitorTrace);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Once the daemon's file list is complete the window shows the job's percentage.
  const auto percentDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TempDir::read(monitorTrace).find("The scheduled job's progress shows ") == std::string::npos &&
         std::chrono::steady_clock::now() < percentDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(TempDir::read(monitorTrace).find("The scheduled job's progress shows "), std::string::npos)
      << TempDir::read(monitorTrace);
  EXPECT_FALSE(display->screenshot("monitor-tray-progress-window", windows.front(), error, "monitor").empty()) << error;

  // Its pause button: the daemon pauses the job (its marker says so) and the button offers the resume.
  display->xdotool({"windowfocus", "--sync", std::to_string(windows.front())});
  ASSERT_EQ(display->xdotool({"key", "alt+p"}), 0);
  const std::string marker = dir_.file("var/lib/velmor/users/acct/pause.txt");
  const auto pauseDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (TempDir::read(marker) != "1" && std::chrono::steady_clock::now() < pauseDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(TempDir::read(marker), "1") << interactiveTrace() << TempDir::read(dir_.file("daemon.out"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(display->screenshot("monitor-tray-progress-paused", windows.front(), error, "monitor").empty()) << error;
  // The same button, now the resume, has the daemon go on.
  display->xdotool({"windowfocus", "--sync", std::to_string(windows.front())});
  ASSERT_EQ(display->xdotool({"key", "alt+r"}), 0);
  const auto resumeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (TempDir::read(marker) != "0" && std::chrono::steady_clock::now() < resumeDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(TempDir::read(marker), "0") << interactiveTrace() << TempDir::read(dir_.file("daemon.out"));
  EXPECT_FALSE(ended) << errors;
}

}  // namespace
