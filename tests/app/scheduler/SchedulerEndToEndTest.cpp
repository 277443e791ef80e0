// A schedule made in the real VelmorApp by keyboard is made in the shared archive by the real VelmorDaemon,
// which alone writes it, and the daemon runs the job on its own clock; a save the daemon does not make says
// why in the window. As a throwaway user with no group of the install's, on a private X display. Needs
// root; skipped otherwise.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include "platform/PropertyList.h"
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

  // The daemon, then the application as the profile's user, signed in by its stored details, with its window
  // focused; false (with the reason in why) when one of them did not come.
  bool startDaemonAndApp(std::string& why) {
    if (start() == 0) return why = "no daemon", false;
    if (!waitFor([&] { return daemonStartEnded(); }, 30s)) return why = "the daemon's start did not end", false;
    auto environment = display_->environment();
    environment["HOME"] = profile_->home();
    environment["USER"] = profile_->name();
    environment["VELMOR_BUNDLE_DIR"] = dir_.file("app-bundle");
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    app_ = std::make_unique<platform::Process>(env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp");
    app_->setEnvironment(environment);
    app_->setUser(profile_->name());
    app_->setWorkingDirectory(profile_->home());
    if (!app_->start([](std::string_view) {}, [this](std::string_view chunk) { errors_ += chunk; },
                     [this](const platform::ProcessResult&) { ended_ = true; }))
      return why = "the application did not start", false;
    const std::string registered = "PingMessage Received Registering Client For User : acct Profile : " + profile_->name();
    if (!waitFor([&] { return daemonTraces().find(registered) != std::string::npos || ended_; }, 60s))
      return why = "the application did not sign in: " + errors_, false;
    std::vector<unsigned long> windows;
    waitFor(
        [&] {
          windows = display_->findWindowsByName("^Velmor$");
          return !windows.empty() || ended_;
        },
        60s);
    if (windows.empty()) return why = "no window: " + errors_, false;
    std::this_thread::sleep_for(1s);
    window_ = windows.front();
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    return true;
  }
  // The scheduler row of the list (the list is the fourth control in the window's focus chain), then
  // "Daily schedule" on and the start time typed, hour, minute and second one section after the other.
  void editDailySchedule(std::chrono::system_clock::time_point startAt) {
    for (int i = 0; i < 3; ++i) key("Tab");
    key("Down");
    key("Down");
    std::this_thread::sleep_for(500ms);
    shot("scheduler-e2e-row");
    key("alt+d");
    shot("scheduler-e2e-daily");
    const std::time_t startSeconds = std::chrono::system_clock::to_time_t(startAt);
    std::tm fields{};
    localtime_r(&startSeconds, &fields);
    char typed[16];
    std::strftime(typed, sizeof typed, "%H%M%S", &fields);
    key("alt+t");
    ASSERT_EQ(display_->xdotool({"type", "--delay", "120", typed}), 0);
    key("Return");
    std::this_thread::sleep_for(500ms);
  }
  std::vector<velmor::VelmorScheduleItem> items() const {
    const auto entries = velmor::ScheduleArchive::read(archive_);
    return entries ? velmor::ScheduleArchive::items(*entries) : std::vector<velmor::VelmorScheduleItem>{};
  }
  // A program held in a modal question does not quit on SIGTERM: after 30 s it is killed, so a failed run
  // ends instead of hanging.
  void TearDown() override {
    if (app_) {
      app_->sendSignal(SIGTERM);
      if (!waitFor([this] { return ended_.load(); }, 30s)) app_->sendSignal(SIGKILL);
      app_->waitUntilExit();
    }
    DaemonEndToEndTest::TearDown();
  }

  std::string whyNot_;
  std::unique_ptr<XvfbSession> display_;
  testsupport::StandInUtility standIn_;
  testsupport::AccountServiceStandIn service_;
  std::string appTrace_;
  unsigned long window_ = 0;
  const std::string archive_ = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  std::unique_ptr<platform::Process> app_;
  std::string errors_;
  std::atomic<bool> ended_{false};
};

TEST_F(SchedulerEndToEndTest, ADailyScheduleSavedByKeyboardIsRunByTheDaemon) {
  std::string why;
  ASSERT_TRUE(startDaemonAndApp(why)) << why << daemonTraces();
  // The user belongs to no group of the install's: the archive and its folder stay root's.
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("var/lib/velmor").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 0u);
  ASSERT_EQ(st.st_mode & 0022, 0u) << "the folder is writable by others";

  const auto start = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + 2min;
  ASSERT_NO_FATAL_FAILURE(editDailySchedule(start));
  shot("scheduler-e2e-time");
  std::string error;
  EXPECT_FALSE(display_->screenshot("scheduler-e2e-form", window_, error).empty()) << error;
  key("alt+v");

  std::vector<velmor::VelmorScheduleItem> saved;
  ASSERT_TRUE(waitFor(
      [&] {
        saved = items();
        return !saved.empty() || ended_;
      },
      30s))
      << errors_ << TempDir::read(appTrace_);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].username(), "acct: " + profile_->name());
  EXPECT_EQ(saved[0].profileName(), profile_->name());
  EXPECT_EQ(saved[0].frequency(), velmor::VelmorScheduleItem::kDaily);
  EXPECT_EQ(saved[0].selectedDaysForSchedule()->size(), 7u);
  EXPECT_EQ(saved[0].scheduleTime(), start);
  EXPECT_EQ(saved[0].status(), velmor::VelmorScheduleItem::kScheduled);
  EXPECT_EQ(saved[0].processReferenceFile(), home(".local/share/velmor/acct/BackupSet.plist"));
  // The daemon wrote it: root's, readable by every program, written by none.
  ASSERT_EQ(::stat(archive_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The trace line follows the archive's write.
  EXPECT_TRUE(waitFor(
      [&] {
        return TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log"))
                   .find("Saved the scheduled jobs of profile " + profile_->name()) != std::string::npos;
      },
      30s));
  EXPECT_TRUE(waitFor(
      [&] {
        return daemonTraces().find("RemoteManage Received Channel : \"Scheduler\" BackupType : \"online\" Profile : " +
                                   profile_->name()) != std::string::npos;
      },
      30s))
      << daemonTraces();
  // The form's cut-off (off) is the daemon's to store too, in root's file of the account.
  const std::string cutoff = dir_.file("var/lib/velmor/users/acct/NotificationDetails.plist");
  EXPECT_TRUE(waitFor(
      [&] {
        const auto file = platform::PropertyList::readDictionary(cutoff);
        return file && file->count("EnableCutoffTimeKey") && file->count("CutoffTimeKey");
      },
      30s))
      << daemonTraces();
  if (const auto file = platform::PropertyList::readDictionary(cutoff)) {
    EXPECT_EQ(file->at("EnableCutoffTimeKey"), platform::PlistValue(false));
    ASSERT_EQ(::stat(cutoff.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }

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
        const auto now = items();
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
  // The panel's next refresh shows the next day's run.
  std::this_thread::sleep_for(6s);
  EXPECT_FALSE(display_->screenshot("scheduler-e2e-after-run", window_, error).empty()) << error;
  EXPECT_FALSE(ended_) << errors_;
}

TEST_F(SchedulerEndToEndTest, ASaveTheDaemonCannotMakeSaysWhyInTheWindowAndTheEditsWait) {
  std::string why;
  ASSERT_TRUE(startDaemonAndApp(why)) << why << daemonTraces();
  const auto start = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + 3h;
  ASSERT_NO_FATAL_FAILURE(editDailySchedule(start));
  // Another root program holds the archive's lock past the daemon's wait.
  const std::string before = TempDir::read(archive_);
  const int lock = ::open((archive_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const auto windowsBefore = display_->findWindowsByName("^Velmor$");
  key("alt+v");
  const std::string shown =
      "The schedule could not be saved. The scheduled jobs are in use. Please try again in a moment.";
  const bool said = waitFor([&] { return TempDir::read(appTrace_).find(shown) != std::string::npos || ended_; }, 60s);
  std::vector<unsigned long> alerts;
  waitFor(
      [&] {
        alerts = display_->findWindowsByName("^Velmor$");
        return alerts.size() > windowsBefore.size();
      },
      10s);
  std::string error;
  EXPECT_FALSE(display_->screenshot("scheduler-e2e-save-refused", 0, error).empty()) << error;
  ::flock(lock, LOCK_UN);
  ::close(lock);
  ASSERT_TRUE(said) << TempDir::read(appTrace_) << errors_;
  EXPECT_GT(alerts.size(), windowsBefore.size()) << "no message in a window of its own";
  EXPECT_EQ(TempDir::read(archive_), before);
  EXPECT_TRUE(items().empty());

  // OK puts the message away; the edits were kept, and the next save is made.
  key("Return");
  std::this_thread::sleep_for(1s);
  display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
  key("alt+v");
  ASSERT_TRUE(waitFor([&] { return !items().empty() || ended_; }, 30s)) << TempDir::read(appTrace_) << errors_;
  EXPECT_EQ(items()[0].scheduleTime(), start);
  EXPECT_FALSE(ended_) << errors_;
}


TEST_F(SchedulerEndToEndTest, ASecondTimeTypedAndSavedLeavesNothingToAskWhenTheTabIsLeft) {
  std::string why;
  ASSERT_TRUE(startDaemonAndApp(why)) << why << daemonTraces();
  const auto first = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + 3h;
  ASSERT_NO_FATAL_FAILURE(editDailySchedule(first));
  key("alt+v");
  // The application has made the save once it tells the daemon of it; the form is typed into only then.
  const auto toldDaemon = [&](std::size_t times) {
    return waitFor(
        [&] {
          const std::string traces = daemonTraces();
          std::size_t n = 0;
          for (auto at = traces.find("RemoteManage Received Channel : \"Scheduler\""); at != std::string::npos;
               at = traces.find("RemoteManage Received Channel : \"Scheduler\"", at + 1))
            ++n;
          return n >= times || ended_;
        },
        60s);
  };
  ASSERT_TRUE(toldDaemon(1)) << TempDir::read(appTrace_) << errors_;
  ASSERT_FALSE(items().empty());
  // A second run time typed over the first and saved.
  const auto second = first + 2h + 7min;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(second);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  char typed[16];
  std::strftime(typed, sizeof typed, "%H%M%S", &fields);
  // Out of the field and back by its mnemonic, which selects its hours again.
  key("Tab");
  key("alt+t");
  ASSERT_EQ(display_->xdotool({"type", "--delay", "120", typed}), 0);
  key("Return");
  shot("scheduler-e2e-second-typed");
  // Save stays disabled for a second after a save: pressed again until the daemon has the new time.
  bool saved = false;
  for (int attempt = 0; attempt < 6 && !saved && !ended_; ++attempt) {
    key("alt+v");
    saved = waitFor(
        [&] {
          const auto now = items();
          return now.size() == 1 && now[0].scheduleTime() == second;
        },
        5s);
  }
  ASSERT_TRUE(saved) << TempDir::read(appTrace_) << errors_;
  ASSERT_TRUE(toldDaemon(2)) << TempDir::read(appTrace_) << errors_;
  shot("scheduler-e2e-second-saved");
  // Leaving the tab for the Backup row, the focus leaving the time field unchanged: the save left nothing
  // unsaved, so nothing is asked.
  const auto windowsBefore = display_->findWindowsByName("^Velmor$");
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "94", "click", "1"}), 0);
  std::this_thread::sleep_for(3s);
  std::string error;
  EXPECT_FALSE(display_->screenshot("scheduler-e2e-left-after-save", 0, error).empty()) << error;
  EXPECT_EQ(display_->findWindowsByName("^Velmor$").size(), windowsBefore.size()) << "a question came up";
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
