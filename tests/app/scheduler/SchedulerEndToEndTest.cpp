// A schedule made in the real VelmorApp by keyboard lands in the shared archive, the real VelmorDaemon hears
// of it and runs the job on its own clock. As a throwaway user on a private X display; the archive's folder
// is given to the user's group as the installed group would have it. Needs root; skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/ScheduleArchive.h"
#include "platform/Process.h"
#include "tests/app/AppSessionFiles.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using namespace std::chrono_literals;
using testsupport::env;
using testsupport::TempDir;
using testsupport::XvfbSession;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

class SchedulerEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    display_ = XvfbSession::start(whyNot_);
    if (!display_) GTEST_SKIP() << whyNot_;
    if (XvfbSession::findProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed: no outside driver";
    const std::string make = "bash '" + env("VELMOR_TEST_SOURCE_DIR") + "/scripts/make-resource' '" + dir_.path() +
                             "' app > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The throwaway home lies below /tmp, which the application's default exclusions hold: not here.
    const std::string appResource = dir_.file("app-bundle/Localizable.plist");
    auto appValues = platform::PropertyList::readDictionary(appResource);
    ASSERT_TRUE(appValues);
    platform::PlistArray exclusions;
    if (const auto* defaults = (*appValues)["DefaultSystemExclusions"].asArray())
      for (const auto& path : *defaults)
        if (path.stringValue() != "/tmp") exclusions.push_back(path);
    (*appValues)["DefaultSystemExclusions"] = platform::PlistValue(exclusions);
    ASSERT_TRUE(platform::PropertyList::writeFile(appResource, platform::PlistValue(*appValues), 0644));
    prepareScheduledBackupAccount();
    // The stored sign-in is checked with the account service's stand-in, whose authority the machine trusts.
    service_.addAccount("acct", testsupport::storageAccount("acct", "secret-e2e"));
    ASSERT_NO_FATAL_FAILURE(testsupport::nameAccountService(dir_, service_));
    // The machine-wide files the editor writes are the group's, as the install step leaves them.
    for (const char* folder : {"var/lib/velmor", "var/lib/velmor/users/acct"}) {
      ASSERT_EQ(::chown(dir_.file(folder).c_str(), 0, profile_->gid()), 0);
      ASSERT_EQ(::chmod(dir_.file(folder).c_str(), 0770), 0);
    }
    standIn_.shareWith(profile_->uid(), profile_->gid());

    // The account's records as a sign-in leaves them, and the password in the profile's keychain.
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"isZTS", true},
                                   {"AccountPlanType", "Personal"}, {"RememberDetails", 1},
                                   {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedFile("tree/a.txt", "alpha");
    // Its path holds the application's name ("velmor-profile-..."): the name exclusions stay off here.
    platform::PlistDict partial;
    for (const char* name : {"Velmor", "VelmorLocal", "Velmor Ruderazid", "Backups.backupdb"}) partial[name] = 0;
    ownedPlist(".config/velmor/Velmor.plist",
               platform::PlistDict{{"acct", platform::PlistDict{{"Partial File Exclusion", partial}}}});
    ASSERT_FALSE(velmor::LoginSecrets().store(profile_->name(), "acct", "VelmorPassword", "secret-e2e"));
    ASSERT_NO_FATAL_FAILURE(testsupport::makeAppTrace(dir_, *profile_, appTrace_));
  }

  std::string daemonTraces() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.file("var/log/velmor"), ec))
      if (entry.is_regular_file(ec)) all += TempDir::read(entry.path().string());
    return all;
  }
  void shot(const std::string& name) {
    std::this_thread::sleep_for(300ms);
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window_, error).empty()) << error;
  }
  void key(const std::string& keys) { ASSERT_EQ(display_->xdotool({"key", "--delay", "80", keys}), 0) << keys; }

  std::string whyNot_;
  std::unique_ptr<XvfbSession> display_;
  testsupport::StandInUtility standIn_;
  testsupport::AccountServiceStandIn service_;
  std::string appTrace_;
  unsigned long window_ = 0;
};

TEST_F(SchedulerEndToEndTest, ADailyScheduleSavedByKeyboardIsRunByTheDaemon) {
  ASSERT_NE(start(), 0);
  // The archive the daemon made at its start, its lock and its folder are the group's too.
  const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(archive + ".lock"); }, 30s));
  // The daemon's start gives its support folders back to root late in its steps; the group's access is
  // given once the start is over.
  ASSERT_TRUE(waitFor([&] { return daemonStartEnded(); }, 30s)) << daemonTraces();
  ASSERT_EQ(::chmod(dir_.file("var/lib/velmor").c_str(), 0770), 0);
  for (const std::string& path : {dir_.file("var/lib/velmor"), archive, archive + ".lock"})
    ASSERT_EQ(::chown(path.c_str(), 0, profile_->gid()), 0) << path;
  const std::string appProgram = env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp";
  auto environment = display_->environment();
  environment["HOME"] = profile_->home();
  environment["USER"] = profile_->name();
  environment["VELMOR_BUNDLE_DIR"] = dir_.file("app-bundle");
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment.erase("DBUS_SESSION_BUS_ADDRESS");
  platform::Process app(appProgram);
  app.setEnvironment(environment);
  app.setUser(profile_->name());
  app.setWorkingDirectory(profile_->home());
  std::string errors;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(app.start([](std::string_view) {}, [&](std::string_view chunk) { errors += chunk; },
                        [&](const platform::ProcessResult&) { ended = true; }));
  // A program held in a modal question does not quit on SIGTERM: after 30 s it is killed, so a failed run
  // ends instead of hanging.
  struct Stop {
    platform::Process& app;
    std::atomic<bool>& ended;
    ~Stop() {
      app.sendSignal(SIGTERM);
      if (!waitFor([this] { return ended.load(); }, 30s)) app.sendSignal(SIGKILL);
      app.waitUntilExit();
    }
  } stop{app, ended};

  const std::string registered = "PingMessage Received Registering Client For User : acct Profile : " + profile_->name();
  ASSERT_TRUE(waitFor([&] { return daemonTraces().find(registered) != std::string::npos || ended; }, 60s))
      << errors << daemonTraces();
  std::vector<unsigned long> windows;
  const std::string backupSet = home(".local/share/velmor/acct/BackupSet.plist");
  ASSERT_TRUE(waitFor(
      [&] {
        windows = display_->findWindowsByName("^Velmor$");
        return !windows.empty() || ended;
      },
      60s));
  ASSERT_FALSE(windows.empty()) << errors;
  std::this_thread::sleep_for(1s);
  window_ = windows.front();
  display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});

  // The scheduler row of the list, then "Daily schedule" on, a start time a minute ahead, Save.
  // The list of rows is the fourth control in the window's focus chain.
  for (int i = 0; i < 3; ++i) key("Tab");
  key("Down");
  key("Down");
  std::this_thread::sleep_for(500ms);
  shot("scheduler-e2e-row");
  key("alt+d");
  shot("scheduler-e2e-daily");
  const auto start = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + 2min;
  const std::time_t startSeconds = std::chrono::system_clock::to_time_t(start);
  std::tm fields{};
  localtime_r(&startSeconds, &fields);
  // The time field takes its hour, minute and second one section after the other; Return ends the edit.
  char typed[16];
  std::strftime(typed, sizeof typed, "%H%M%S", &fields);
  key("alt+t");
  ASSERT_EQ(display_->xdotool({"type", "--delay", "120", typed}), 0);
  key("Return");
  std::this_thread::sleep_for(500ms);
  shot("scheduler-e2e-time");
  std::string error;
  EXPECT_FALSE(display_->screenshot("scheduler-e2e-form", windows.front(), error).empty()) << error;
  key("alt+v");

  std::vector<velmor::VelmorScheduleItem> items;
  ASSERT_TRUE(waitFor(
      [&] {
        const auto entries = velmor::ScheduleArchive::read(archive);
        items = entries ? velmor::ScheduleArchive::items(*entries) : std::vector<velmor::VelmorScheduleItem>{};
        return !items.empty() || ended;
      },
      30s))
      << errors << TempDir::read(appTrace_);
  if (items.empty()) return;
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].username(), "acct: " + profile_->name());
  EXPECT_EQ(items[0].frequency(), velmor::VelmorScheduleItem::kDaily);
  EXPECT_EQ(items[0].selectedDaysForSchedule()->size(), 7u);
  EXPECT_EQ(items[0].scheduleTime(), start);
  EXPECT_EQ(items[0].status(), velmor::VelmorScheduleItem::kScheduled);
  EXPECT_EQ(items[0].processReferenceFile(), home(".local/share/velmor/acct/BackupSet.plist"));
  EXPECT_TRUE(waitFor(
      [&] {
        return daemonTraces().find("RemoteManage Received Channel : \"Scheduler\" BackupType : \"online\" Profile : " +
                                   profile_->name()) != std::string::npos;
      },
      30s))
      << daemonTraces();

  // The daemon starts the job on its own clock.
  const bool started = waitFor(
      [&] {
        return TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log"))
                   .find("Starting Schedule operation : Login script result") != std::string::npos;
      },
      200s);
  EXPECT_TRUE(started) << TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log"));
  EXPECT_TRUE(waitFor(
      [&] {
        const auto entries = velmor::ScheduleArchive::read(archive);
        const auto now = entries ? velmor::ScheduleArchive::items(*entries) : std::vector<velmor::VelmorScheduleItem>{};
        return now.size() == 1 && now[0].status() == velmor::VelmorScheduleItem::kScheduled &&
               now[0].scheduleTime() > start;
      },
      120s))
      << "the item waits for the next day";
  // The job backed the tree up to the stand-in's server.
  std::string stored, seen;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(standIn_.server(), ec)) {
    seen += entry.path().string() + "\n";
    if (entry.is_regular_file(ec) && entry.path().string().ends_with("/tree/a.txt"))
      stored = TempDir::read(entry.path().string());
  }
  EXPECT_EQ(stored, "alpha") << seen << daemonTraces();
  // The daemon's rewrite is the group's as well here (the installed group keeps it so), and the panel's
  // next refresh shows the next day's run.
  ASSERT_EQ(::chown(archive.c_str(), 0, profile_->gid()), 0);
  std::this_thread::sleep_for(6s);
  EXPECT_FALSE(display_->screenshot("scheduler-e2e-after-run", windows.front(), error).empty()) << error;
  EXPECT_FALSE(ended) << errors;
}

}  // namespace
