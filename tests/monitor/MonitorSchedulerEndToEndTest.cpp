// The monitor's scheduler window end to end: the real VelmorMonitor as a throwaway user on a private X
// display, against the real VelmorDaemon and the storage-utility stand-in. The user is in no group of the
// install's, whatever groups the machine has: the daemon alone writes the archive. An item edited in the
// window's sheet lands in the archive once the daemon has the archive's lock, and the daemon and a
// listener on the monitor's session bus hear of it; an immediate backup from the tray runs and the
// window's stop ends it; the first schedule saved from the form keeps the cut-off and the addresses chosen
// with it. Needs root, Xvfb, trayer and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <functional>
#include <string>
#include <thread>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/foundation/SchedulerStateFile.h"
#include "platform/DistributedNotificationCenter.h"
#include "tests/support/SharedSessionBus.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/app/AppSessionFiles.h"
#include "tests/monitor/RunningMonitor.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using testsupport::env;
using testsupport::TempDir;
using testsupport::XvfbSession;
using velmor::ScheduleArchive;
using velmor::VelmorScheduleItem;
using namespace std::chrono_literals;

bool waitForScheduler(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(200ms);
  return done();
}

class MonitorSchedulerEndToEnd : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    display_ = XvfbSession::start(whyNot_);
    if (!display_) GTEST_SKIP() << whyNot_;
    if (XvfbSession::findProgram("trayer").empty() || XvfbSession::findProgram("xdotool").empty())
      GTEST_SKIP() << "trayer and xdotool are needed: a tray to dock in and an outside driver";
    const std::string source = env("VELMOR_TEST_SOURCE_DIR");
    ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + dir_.path() + "' monitor > /dev/null").c_str()), 0);
    prepareScheduledBackupAccount();
    keepTestHomesIncluded();
    standIn_.shareWith(profile_->uid(), profile_->gid());
    // A second before each file: the job runs long enough to be stopped.
    standIn_.setScript("slow 1000\n");
    for (int i = 0; i < 40; ++i) ownedFile("tree/file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    std::filesystem::create_directories(dir_.file("var/log/velmor"));
    monitorTrace_ = dir_.file("var/log/velmor/MonitorTrace.log");
    ASSERT_EQ(std::system(("install -m 0600 -o " + profile_->name() + " /dev/null '" + monitorTrace_ + "'").c_str()), 0);
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"DunmeerUserName", "acct"},
                                   {"profileName", profile_->name()}, {"serverName", "127.0.0.1"}, {"SSL", "YES"}});
  }

  // The daemon, then before() and the tray and the monitor, asked (by the marker the application's manage
  // button leaves) to open its scheduler window. false when one of them did not start.
  bool startAll(const std::function<void()>& before = {}, bool openWindow = true) {
    if (start() == 0) return false;
    archive_ = dir_.file("var/lib/velmor/SchedulerSettings.plist");
    if (!waitForScheduler([&] { return std::filesystem::exists(archive_ + ".lock"); }, 30s)) return false;
    if (!waitForScheduler([&] { return daemonStartEnded(); }, 30s)) return false;
    if (before) before();
    if (openWindow) ownedFile(".config/velmor/viewManageScheduleJobs", "");
    tray_ = std::make_unique<testsupport::Tray>(*display_);
    if (!tray_->started()) return false;
    monitor_ = std::make_unique<testsupport::RunningMonitor>(*display_, *profile_, dir_.file("monitor-bundle"), monitorEnv_);
    return monitor_->started();
  }
  std::vector<VelmorScheduleItem> items() const {
    const auto entries = ScheduleArchive::read(archive_);
    return entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
  }
  // The monitor's scheduler window, focused; 0 when it does not show.
  unsigned long schedulerWindow() {
    std::vector<unsigned long> windows;
    waitForScheduler([&] { return monitor_->ended() || !(windows = display_->findWindowsByName("^Scheduled Jobs$")).empty(); }, 60s);
    if (windows.empty()) return 0;
    std::this_thread::sleep_for(1s);
    display_->xdotool({"windowfocus", "--sync", std::to_string(windows.front())});
    return windows.front();
  }
  void key(const std::string& keys) const { display_->xdotool({"key", "--delay", "120", keys}); }
  void shot(const std::string& name, unsigned long window) const {
    std::this_thread::sleep_for(400ms);
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error, "monitor").empty()) << error;
  }
  // A session bus the monitor (as the profile's user) and the test (root) share; its address, "" when it
  // did not start.
  std::string startSharedBus() {
    const std::string address = bus_.start(dir_);
    if (!address.empty()) monitorEnv_["DBUS_SESSION_BUS_ADDRESS"] = address;
    return address;
  }
  std::string daemonTraces() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("var/log/velmor"), ec))
      if (entry.is_regular_file(ec)) all += TempDir::read(entry.path().string());
    return all;
  }

  std::string whyNot_;
  std::unique_ptr<XvfbSession> display_;
  std::unique_ptr<testsupport::Tray> tray_;
  std::unique_ptr<testsupport::RunningMonitor> monitor_;
  testsupport::StandInUtility standIn_;
  std::string monitorTrace_;
  std::string archive_;
  std::map<std::string, std::string> monitorEnv_;
  testsupport::SharedSessionBus bus_;
};

TEST_F(MonitorSchedulerEndToEnd, AnItemEditedInTheSheetWaitsForTheLockThenTheDaemonHearsOfIt) {
  // A listener on the monitor's session bus counts its announcements.
  const std::string bus = startSharedBus();
  ASSERT_FALSE(bus.empty()) << "the shared session bus did not start";
  platform::DistributedNotificationCenter listener(platform::DistributedNotificationCenter::Bus::session, bus);
  std::atomic<int> announced{0};
  listener.observe("com.velmor.updateSchedularUI", [&](const auto&) { ++announced; });
  // One daily item, tomorrow evening.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(startAll([&] {
    VelmorScheduleItem daily(velmor::ScheduleDates::atLocalTime(velmor::ScheduleDates::addDays(now, 1), 20, 0, 0));
    daily.setVelmorUserName("acct");
    daily.setUsername("acct: " + profile_->name());
    daily.setProfileName(profile_->name());
    daily.setProcessReferenceFile(home(".local/share/velmor/acct/BackupSet.plist"));
    // Saved with a desktop notice and a missed-job start, as the application's form saves a job.
    daily.setDisplayDesktopNotification(true);
    daily.setShouldStartMissedScheduleBackup(true);
    ScheduleArchive::update(archive_, [&](ScheduleArchive::Entries& entries) {
      entries.push_back(ScheduleArchive::Entry::of(daily));
    });
  })) << TempDir::read(dir_.file("daemon.out"));

  const unsigned long window = schedulerWindow();
  ASSERT_NE(window, 0u) << monitor_->errors() << TempDir::read(monitorTrace_);
  shot("monitor-scheduler-window-e2e", window);
  // The first row is chosen; Edit opens the sheet.
  key("alt+e");
  std::vector<unsigned long> sheets;
  ASSERT_TRUE(waitForScheduler([&] { return !(sheets = display_->findWindowsByName("^Edit Scheduled Job$")).empty(); }, 20s))
      << monitor_->errors();
  display_->xdotool({"windowfocus", "--sync", std::to_string(sheets.front())});
  // Monthly, the 12th, 07:30.
  key("alt+m");
  key("alt+y");
  key("Home");
  for (int i = 0; i < 11; ++i) key("Down");
  // E-mail on, one address, only when the job failed.
  key("alt+e");
  key("Tab");
  display_->xdotool({"type", "--delay", "60", "acct@example.com"});
  key("alt+f");
  key("alt+t");
  key("Up");
  for (const char* digit : {"0", "7", "3", "0"}) key(digit);
  shot("monitor-edit-sheet-monthly-e2e", sheets.front());

  // Another root program holds the archive's lock: the daemon waits for it, and the monitor for the daemon;
  // the file stays as it was.
  const std::string before = TempDir::read(archive_);
  EXPECT_EQ(announced.load(), 0) << "nothing announced before the update";
  const int lock = ::open((archive_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  key("alt+u");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(TempDir::read(archive_), before) << "written while the lock was held";
  ::flock(lock, LOCK_UN);
  ::close(lock);
  ASSERT_TRUE(waitForScheduler([&] { return TempDir::read(archive_) != before; }, 30s)) << monitor_->errors();

  // The daemon wrote it: root's, readable by every program. The common codec reads the changed item, as the
  // daemon and the application read it.
  struct stat mode {};
  ASSERT_EQ(::stat(archive_.c_str(), &mode), 0);
  EXPECT_EQ(mode.st_uid, 0u);
  EXPECT_EQ(mode.st_mode & 07777, 0644u);
  const auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].frequency(), VelmorScheduleItem::kMonthly);
  EXPECT_EQ(stored[0].status(), VelmorScheduleItem::kScheduled);
  EXPECT_EQ(stored[0].username(), "acct: " + profile_->name());
  const std::tm at = velmor::ScheduleDates::fields(stored[0].scheduleTime());
  EXPECT_EQ(at.tm_mday, 12);
  EXPECT_EQ(at.tm_hour, 7);
  EXPECT_EQ(at.tm_min, 30);
  EXPECT_GT(stored[0].scheduleTime(), now) << "a past date moves to the next month";
  EXPECT_TRUE(stored[0].sendEmailNotification());
  EXPECT_EQ(stored[0].emailids(), "acct@example.com");
  // The sheet showed the job's own boxes, so its update kept them.
  EXPECT_TRUE(stored[0].displayDesktopNotification());
  EXPECT_TRUE(stored[0].shouldStartMissedScheduleBackup());
  // The e-mail choices are in the account's notification file in the user's home, the file the daemon
  // reads when the job ends: the user's own, 0600.
  const std::string notifications = home(".config/velmor/acct/NotificationDetails.plist");
  ASSERT_TRUE(waitForScheduler([&] { return std::filesystem::exists(notifications); }, 10s)) << TempDir::read(monitorTrace_);
  struct stat info {};
  ASSERT_EQ(::stat(notifications.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile_->uid());
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto chosen = platform::PropertyList::readDictionary(notifications);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->at("emailEnableState").intValue(), 1);
  EXPECT_EQ(chosen->at("emailIDs").stringValue(), "acct@example.com");
  EXPECT_EQ(chosen->at("notifyMe").intValue(), 1);
  // The application hears of it once, on the session bus.
  EXPECT_TRUE(waitForScheduler([&] { return announced.load() > 0; }, 20s)) << monitor_->errors();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(announced.load(), 1);
  // The daemon handled the two scheduler messages.
  for (const char* kind : {"online", "local"})
    EXPECT_TRUE(waitForScheduler(
        [&] {
          return daemonTraces().find(std::string("RemoteManage Received Channel : \"Scheduler\" BackupType : \"") + kind +
                                     "\" Profile : " + profile_->name()) != std::string::npos;
        },
        30s))
        << kind << daemonTraces();
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorSchedulerEndToEnd, ABackupStartedFromTheTrayRunsAndTheWindowsStopEndsIt) {
  ASSERT_TRUE(startAll({}, false)) << TempDir::read(dir_.file("daemon.out"));
  std::vector<unsigned long> icons;
  ASSERT_TRUE(waitForScheduler([&] { return !(icons = display_->findWindowsByClass("VelmorMonitor")).empty(); }, 60s))
      << monitor_->errors();
  std::this_thread::sleep_for(2s);
  // "Back Up Now", the menu's first item.
  display_->xdotool({"mousemove", "--window", std::to_string(icons.front()), "4", "4"});
  std::this_thread::sleep_for(500ms);
  display_->xdotool({"click", "1"});
  std::this_thread::sleep_for(1500ms);
  key("Down");
  shot("monitor-tray-menu-backup-now", 0);
  const auto titled = display_->findWindowsByName("^Velmor$");
  key("Return");
  const auto asked = std::chrono::system_clock::now();
  ASSERT_TRUE(waitForScheduler([&] { return items().size() == 1; }, 30s)) << monitor_->errors() << TempDir::read(monitorTrace_);
  // The scheduler's small window says the backup will start; its OK puts it away.
  unsigned long message = 0;
  EXPECT_TRUE(waitForScheduler(
      [&] {
        for (unsigned long w : display_->findWindowsByName("^Velmor$"))
          if (std::find(titled.begin(), titled.end(), w) == titled.end()) message = w;
        return message != 0;
      },
      20s))
      << monitor_->errors();
  if (message != 0) {
    shot("monitor-run-now-message-e2e", message);
    display_->xdotool({"windowfocus", "--sync", std::to_string(message)});
    key("Return");
    EXPECT_TRUE(waitForScheduler(
        [&] {
          const auto now = display_->findWindowsByName("^Velmor$");
          return std::find(now.begin(), now.end(), message) == now.end();
        },
        10s));
  }
  const auto listed = items();
  ASSERT_EQ(listed.size(), 1u) << daemonTraces();
  const VelmorScheduleItem made = listed[0];
  EXPECT_EQ(made.frequency(), VelmorScheduleItem::kImmediate);
  EXPECT_EQ(made.password(), "");
  EXPECT_GE(made.scheduleTime(), std::chrono::floor<std::chrono::seconds>(asked) + 40s);
  EXPECT_LE(made.scheduleTime(), asked + 50s) << "45 seconds ahead";
  EXPECT_EQ(made.processReferenceFile(), home(".local/share/velmor/acct/BackupSet.plist"));
  // The daemon marks the waiting immediate job in its scheduler-state file, a property list.
  const std::string state = dir_.file("var/lib/velmor/SchedulerState.plist");
  EXPECT_EQ(velmor::SchedulerStateFile::read(state), "2");
  EXPECT_TRUE(platform::PropertyList::readDictionary(state)) << TempDir::read(state);

  // The daemon's watcher starts it at a tick after its time.
  ASSERT_TRUE(waitForScheduler(
      [&] {
        const auto now = items();
        return now.size() == 1 && now[0].status() == VelmorScheduleItem::kInProgress;
      },
      120s))
      << TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log"));

  // The tray's "Scheduled Jobs", "View Scheduled Jobs" opens the window on the running row. Stop asks on
  // a sheet; Proceed (the default) asks the daemon, which stops the job.
  display_->xdotool({"mousemove", "--window", std::to_string(icons.front()), "4", "4"});
  std::this_thread::sleep_for(500ms);
  display_->xdotool({"click", "1"});
  std::this_thread::sleep_for(1500ms);
  for (int i = 0; i < 3; ++i) key("Down");
  shot("monitor-tray-menu-scheduled-jobs", 0);
  key("Right");
  std::this_thread::sleep_for(500ms);
  shot("monitor-tray-menu-view-scheduled-jobs", 0);
  key("Return");
  const unsigned long window = schedulerWindow();
  ASSERT_NE(window, 0u) << monitor_->errors() << TempDir::read(monitorTrace_);
  shot("monitor-scheduler-window-running-e2e", window);
  key("alt+s");
  std::this_thread::sleep_for(1s);
  shot("monitor-scheduler-stop-sheet-e2e", 0);
  key("Return");
  EXPECT_TRUE(waitForScheduler(
      [&] {
        const auto now = items();
        return now.empty() || now[0].status() != VelmorScheduleItem::kInProgress;
      },
      60s))
      << daemonTraces();
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

TEST_F(MonitorSchedulerEndToEnd, TheFirstScheduleSavedFromTheFormKeepsTheCutOffAndAddressesChosenWithIt) {
  // No schedule yet: the form stands for the signed-in account's online backup.
  ASSERT_TRUE(startAll()) << TempDir::read(dir_.file("daemon.out"));
  const unsigned long window = schedulerWindow();
  ASSERT_NE(window, 0u) << monitor_->errors() << TempDir::read(monitorTrace_);
  // The cut-off on; daily (nine fields before it: the immediate box and the seven days); the cut-off time
  // 23:45 (ten fields on); Save.
  key("alt+f");
  for (int i = 0; i < 9; ++i) key("shift+Tab");
  key("space");
  for (int i = 0; i < 10; ++i) key("Tab");
  key("Up");
  for (const char* digit : {"2", "3", "4", "5"}) key(digit);
  // E-mail to two addresses, the second after "; ".
  key("alt+m");
  key("Tab");
  display_->xdotool({"type", "--delay", "60", "acct@example.com; other@example.org"});
  shot("monitor-scheduler-form-cutoff-e2e", window);
  const auto titled = display_->findWindowsByName("^Velmor$");
  key("alt+v");
  // The cut-off may stop a job before it ends: asked first; OK is the default.
  unsigned long question = 0;
  ASSERT_TRUE(waitForScheduler(
      [&] {
        for (unsigned long w : display_->findWindowsByName("^Velmor$"))
          if (std::find(titled.begin(), titled.end(), w) == titled.end()) question = w;
        return question != 0;
      },
      20s))
      << monitor_->errors() << TempDir::read(monitorTrace_);
  shot("monitor-scheduler-cutoff-question-e2e", question);
  display_->xdotool({"windowfocus", "--sync", std::to_string(question)});
  key("Return");
  ASSERT_TRUE(waitForScheduler([&] { return items().size() == 1; }, 30s)) << monitor_->errors() << TempDir::read(monitorTrace_);
  EXPECT_EQ(items()[0].frequency(), VelmorScheduleItem::kDaily);
  // The daemon stores the account's cut-off in the file it reads when a scheduled backup runs.
  const std::string cutoffs = dir_.file("var/lib/velmor/users/acct/NotificationDetails.plist");
  std::optional<platform::PlistDict> stored;
  ASSERT_TRUE(waitForScheduler(
      [&] {
        stored = platform::PropertyList::readDictionary(cutoffs);
        return stored && stored->count("EnableCutoffTimeKey");
      },
      20s))
      << TempDir::read(monitorTrace_) << daemonTraces();
  EXPECT_TRUE(stored->at("EnableCutoffTimeKey").boolValue());
  ASSERT_TRUE(stored->count("CutoffTimeKey") && stored->at("CutoffTimeKey").asDate());
  const std::tm at = velmor::ScheduleDates::fields(stored->at("CutoffTimeKey").asDate()->time);
  EXPECT_EQ(at.tm_hour, 23);
  EXPECT_EQ(at.tm_min, 45);
  // The addresses, in the form the daemon splits, in the account's notification file of the user's home.
  const auto chosen = platform::PropertyList::readDictionary(home(".config/velmor/acct/NotificationDetails.plist"));
  ASSERT_TRUE(chosen) << TempDir::read(monitorTrace_);
  EXPECT_EQ(chosen->at("emailEnableState").intValue(), 1);
  EXPECT_EQ(chosen->at("emailIDs").stringValue(), "acct@example.com, other@example.org");
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

// The real VelmorApp as the profile's user on the display and the given session bus, signed in from the
// profile's stored details; ended on SIGTERM (killed when a modal question holds it) when it goes.
class RunningApp {
 public:
  RunningApp(const XvfbSession& display, const testsupport::TestProfile& profile, const std::string& bundle,
             const std::string& bus)
      : process_(env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp") {
    auto environment = display.environment();
    environment["HOME"] = profile.home();
    environment["USER"] = profile.name();
    environment["VELMOR_BUNDLE_DIR"] = bundle;
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus;
    process_.setEnvironment(environment);
    process_.setUser(profile.name());
    process_.setWorkingDirectory(profile.home());
    started_ = process_.start([](std::string_view) {}, [this](std::string_view chunk) { errors_ += chunk; },
                              [this](const platform::ProcessResult&) { ended_ = true; });
  }
  ~RunningApp() {
    if (!started_) return;
    process_.sendSignal(SIGTERM);
    if (!waitForScheduler([this] { return ended_.load(); }, 30s)) process_.sendSignal(SIGKILL);
    process_.waitUntilExit();
  }
  bool started() const { return started_; }
  const std::atomic<bool>& ended() const { return ended_; }
  const std::string& errors() const { return errors_; }

 private:
  platform::Process process_;
  bool started_ = false;
  std::atomic<bool> ended_{false};
  std::string errors_;
};

// The monitor's run with the application signed in beside it: the account's stored sign-in, checked with
// the account service's stand-in, and the password in the profile's keychain.
class MonitorAndAppSchedulerEndToEnd : public MonitorSchedulerEndToEnd {
 protected:
  void SetUp() override {
    MonitorSchedulerEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string make = "bash '" + env("VELMOR_TEST_SOURCE_DIR") + "/scripts/make-resource' '" + dir_.path() +
                             "' app > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    service_.addAccount("acct", testsupport::storageAccount("acct", "secret-e2e"));
    ASSERT_NO_FATAL_FAILURE(testsupport::nameAccountService(dir_, service_));
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"DunmeerUserName", "acct"},
                                   {"profileName", profile_->name()}, {"serverName", "127.0.0.1"}, {"SSL", "YES"},
                                   {"isZTS", true}, {"AccountPlanType", "Personal"}, {"RememberDetails", 1},
                                   {"EncType", "DEFAULT"}});
    ASSERT_FALSE(velmor::LoginSecrets().store(profile_->name(), "acct", "VelmorPassword", "secret-e2e"));
    ASSERT_NO_FATAL_FAILURE(testsupport::makeAppTrace(dir_, *profile_, appTrace_));
  }

  testsupport::AccountServiceStandIn service_;
  std::string appTrace_;
};

TEST_F(MonitorAndAppSchedulerEndToEnd, AnItemEditedInTheMonitorShowsInTheApplicationsSchedulerTab) {
  const std::string bus = startSharedBus();
  ASSERT_FALSE(bus.empty()) << "the shared session bus did not start";
  // One daily item at 20:00 tomorrow; the application signs in and shows its scheduler tab before the monitor
  // starts.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::unique_ptr<RunningApp> app;
  unsigned long appWindow = 0;
  ASSERT_TRUE(startAll([&] {
    VelmorScheduleItem daily(velmor::ScheduleDates::atLocalTime(velmor::ScheduleDates::addDays(now, 1), 20, 0, 0));
    daily.setVelmorUserName("acct");
    daily.setUsername("acct: " + profile_->name());
    daily.setProfileName(profile_->name());
    daily.setProcessReferenceFile(home(".local/share/velmor/acct/BackupSet.plist"));
    ScheduleArchive::update(archive_, [&](ScheduleArchive::Entries& entries) {
      entries.push_back(ScheduleArchive::Entry::of(daily));
    });
    app = std::make_unique<RunningApp>(*display_, *profile_, dir_.file("app-bundle"), bus);
    if (!app->started()) return;
    const std::string registered = "PingMessage Received Registering Client For User : acct Profile : " + profile_->name();
    waitForScheduler([&] { return daemonTraces().find(registered) != std::string::npos || app->ended(); }, 60s);
    std::vector<unsigned long> windows;
    waitForScheduler([&] { return app->ended() || !(windows = display_->findWindowsByName("^Velmor$")).empty(); }, 60s);
    if (windows.empty()) return;
    appWindow = windows.front();
    std::this_thread::sleep_for(1s);
    display_->xdotool({"windowfocus", "--sync", std::to_string(appWindow)});
    // The scheduler row of the list (the fourth control in the focus chain).
    for (int i = 0; i < 3; ++i) key("Tab");
    key("Down");
    key("Down");
    std::this_thread::sleep_for(1s);
    shot("app-scheduler-tab-before-monitor-edit", appWindow);
  })) << TempDir::read(dir_.file("daemon.out"));
  ASSERT_TRUE(app && app->started());
  ASSERT_NE(appWindow, 0u) << app->errors() << TempDir::read(appTrace_);

  // In the monitor's sheet: Monthly, the 12th, 07:30, Update.
  const unsigned long window = schedulerWindow();
  ASSERT_NE(window, 0u) << monitor_->errors() << TempDir::read(monitorTrace_);
  key("alt+e");
  std::vector<unsigned long> sheets;
  ASSERT_TRUE(waitForScheduler([&] { return !(sheets = display_->findWindowsByName("^Edit Scheduled Job$")).empty(); }, 20s))
      << monitor_->errors();
  display_->xdotool({"windowfocus", "--sync", std::to_string(sheets.front())});
  key("alt+m");
  key("alt+y");
  key("Home");
  for (int i = 0; i < 11; ++i) key("Down");
  key("alt+t");
  key("Up");
  for (const char* digit : {"0", "7", "3", "0"}) key(digit);
  const std::string before = TempDir::read(archive_);
  key("alt+u");
  ASSERT_TRUE(waitForScheduler([&] { return TempDir::read(archive_) != before; }, 30s)) << monitor_->errors();
  auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_EQ(stored[0].frequency(), VelmorScheduleItem::kMonthly);

  // The application heard of it and shows the item's time in its tab. Its start time, one hour on and saved,
  // lands as 08:30: a tab still showing the old item would have written 21:00.
  std::this_thread::sleep_for(3s);
  // No window manager runs: the application's window is raised over the monitor's by hand.
  display_->xdotool({"windowraise", std::to_string(appWindow)});
  display_->xdotool({"windowfocus", "--sync", std::to_string(appWindow)});
  shot("app-scheduler-tab-after-monitor-edit", appWindow);
  const std::string edited = TempDir::read(archive_);
  key("alt+t");
  key("Up");
  key("Return");
  std::this_thread::sleep_for(500ms);
  key("alt+v");
  ASSERT_TRUE(waitForScheduler([&] { return TempDir::read(archive_) != edited || app->ended(); }, 30s))
      << app->errors() << TempDir::read(appTrace_);
  stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].username(), "acct: " + profile_->name());
  const std::tm at = velmor::ScheduleDates::fields(stored[0].scheduleTime());
  EXPECT_EQ(at.tm_hour, 8);
  EXPECT_EQ(at.tm_min, 30);
  EXPECT_EQ(at.tm_sec, 0);
  EXPECT_FALSE(app->ended()) << app->errors();
  EXPECT_FALSE(monitor_->ended()) << monitor_->errors();
}

}  // namespace
