// A person's path through the real desktop programs: on a private X display with a window manager (openbox)
// and a tray (trayer), the real VelmorApp, as a throwaway user, is signed in by typing into its login window
// and starts the real VelmorMonitor; the person restores a ticked folder, backs up (the service failing
// every run) to the summary, saves a schedule, opens Settings, then the tray's menu and its Back Up Now,
// against the real VelmorDaemon, the account service's stand-in and the storage-utility stand-in. A
// screenshot is kept of every step (build/tests/monitor/screenshots/person-path-*.png); from the pictures
// it checks that the set's size shows in this first session, that the restore view's dates read as dates
// and that no earlier screen shows through the Backup tab. Needs root (the
// daemon and the throwaway user), Xvfb, openbox, trayer and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/app/AppSessionFiles.h"
#include "tests/monitor/RunningMonitor.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/SharedSessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/WindowDriver.h"
#include "tests/support/XvfbSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

// Its helpers keep a namespace of their own, so a unity batch beside the other end-to-end tests compiles.
namespace person_path {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::env;
using testsupport::TempDir;
using testsupport::XvfbSession;

constexpr const char* kAccount = "person@example.com";
constexpr const char* kPassword = "person-path-secret";
// Cells of the main window's fixed layout (1100 x 650): the Backup tab's first set row's size, and the
// Restore tab's first listed row's modification date.
const QRect kSetSizeCell(946, 206, 95, 16);
const QRect kRestoreDateCell(648, 112, 118, 16);

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  return testsupport::WindowDriver::waitFor(done, limit);
}

class PersonPathEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "VelmorDaemon runs only as root; run the tests as root";
    for (const char* program : {"openbox", "trayer", "xdotool"})
      if (XvfbSession::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
    display_ = XvfbSession::start(whyNot, 1400, 900);
    if (!display_) GTEST_SKIP() << whyNot;
    windowManager_ = std::make_unique<testsupport::DisplayProgram>(
        *display_, XvfbSession::findProgram("openbox"), std::vector<std::string>{});
    tray_ = std::make_unique<testsupport::Tray>(*display_);
    ASSERT_TRUE(windowManager_->started() && tray_->started());

    // The three programs' resources under one folder; every program runs the storage stand-in, and the
    // application starts the built monitor (with the monitor's resource, which its own names).
    ASSERT_NO_FATAL_FAILURE(testsupport::makeAppAndDaemonResources(dir_));
    ASSERT_EQ(std::system(("bash '" + env("VELMOR_TEST_SOURCE_DIR") + "/scripts/make-resource' '" +
                           dir_.path() + "' monitor > /dev/null")
                              .c_str()),
              0);
    const std::string utility = testsupport::StandInUtility::program();
    const std::string cluFile = home() + "/.config/velmor/RunCLUCommand.plist";
    ASSERT_NO_FATAL_FAILURE(setResource("bundle", {{"ExecuterPathZTS", utility}}));
    ASSERT_NO_FATAL_FAILURE(setResource("monitor-bundle", {{"ExecuterPathZTS", utility}}));
    ASSERT_NO_FATAL_FAILURE(setResource(
        "app-bundle", {{"ExecuterPathZTS", utility},
                       {"RunCLUCommand", cluFile},
                       {"MonitorExecPath", env("VELMOR_TEST_BINARY_DIR") + "/monitor/VelmorMonitor"}}));
    service_.addAccount(kAccount, testsupport::storageAccount(kAccount, kPassword));
    ASSERT_NO_FATAL_FAILURE(testsupport::nameAccountService(dir_, service_));
    auto machine = platform::PropertyList::readDictionary(dir_.file("etc/velmor/settings.plist"));
    ASSERT_TRUE(machine);
    (*machine)["BackupSetWalkFolderPause"] = "0";
    (*machine)["BackupSetWalkFilePause"] = "0";
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("etc/velmor/settings.plist"),
                                                  PlistValue(*machine), 0644));
    ASSERT_NO_FATAL_FAILURE(testsupport::makeAppTrace(dir_, *profile_, appTrace_));
    ASSERT_EQ(std::system(("install -m 0600 -o " + profile_->name() + " /dev/null '" +
                           dir_.file("var/log/velmor/MonitorTrace.log") + "'")
                              .c_str()),
              0);

    // The person's files: Documents, the home's one default folder, becomes the backup set at the first
    // sign-in; the home lies below the temporary folder, which the fixed exclusions would leave out. The
    // account already holds a folder and two files.
    fs::create_directories(home() + "/Documents");
    std::ofstream(home() + "/Documents/letter.txt") << "Dear reader,\n";
    fs::create_directories(home() + "/.config/velmor");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        home() + "/.config/velmor/Velmor.plist",
        PlistValue(
            PlistDict{{kAccount, PlistDict{{"Default Exclusion", PlistDict{{"/usr", 1}, {"/tmp", 0}}}}}}),
        0600));
    ASSERT_TRUE(
        platform::PropertyList::writeFile(cluFile, PlistValue(PlistDict{{"shouldRunCLUCommand", 1}})));
    for (const auto& [path, text] : stored_) {
      const std::string file = standIn_.stored(kAccount, path);
      fs::create_directories(fs::path(file).parent_path());
      std::ofstream(file, std::ios::binary) << text;
    }
    standIn_.setScript("");
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + home() + "'").c_str()), 0);

    daemon_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt,
                                       profile_->name());
    ASSERT_GT(daemon_, 0);
    ASSERT_NE(testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist")), 0)
        << TempDir::read(dir_.file("daemon.out"));

    // A desktop session's bus, which the application and the monitor it starts share.
    auto environment = display_->environment();
    const std::string bus = bus_.start(dir_);
    ASSERT_FALSE(bus.empty()) << "the session bus did not start";
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus;
    environment["HOME"] = home();
    environment["USER"] = profile_->name();
    environment["VELMOR_BUNDLE_DIR"] = dir_.file("app-bundle");
    environment["QT_QPA_PLATFORM"] = "xcb";
    for (const char* name : {"VELMOR_STANDIN_SERVER", "VELMOR_STANDIN_SCRIPT"})
      if (const char* value = std::getenv(name)) environment[name] = value;
    app_ = std::make_unique<platform::Process>(env("VELMOR_TEST_BINARY_DIR") + "/app/VelmorApp");
    app_->setEnvironment(environment);
    app_->setUser(profile_->name());
    app_->setWorkingDirectory(home());
    ASSERT_TRUE(app_->start([](std::string_view) {}, [this](std::string_view chunk) { errors_ += chunk; },
                            [this](const platform::ProcessResult&) { ended_ = true; }));
  }

  void TearDown() override {
    if (app_) {
      app_->sendSignal(SIGTERM);
      if (!waitFor([this] { return ended_.load(); }, 30s)) app_->sendSignal(SIGKILL);
      app_->waitUntilExit();
    }
    // The monitors the application started go with the throwaway user.
    if (profile_)
      for (pid_t pid : monitors()) ::kill(pid, SIGTERM);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    if (profile_) waitFor([this] { return monitors().empty(); }, 10s);
  }

  std::string home() const { return profile_->home(); }
  std::vector<pid_t> monitors() const {
    return platform::Process::pidsForExecutable("VelmorMonitor", profile_->uid());
  }

  void setResource(const std::string& bundle, const PlistDict& values) const {
    const std::string resource = dir_.file(bundle + "/Localizable.plist");
    auto made = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(made) << resource;
    for (const auto& [key, value] : values) (*made)[key] = value;
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, PlistValue(*made), 0644));
  }

  std::string daemonTraces() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.file("var/log/velmor"), ec))
      if (entry.is_regular_file(ec)) all += TempDir::read(entry.path().string());
    return all;
  }
  std::string appTrace() const { return TempDir::read(appTrace_); }
  // What went wrong, for a failure's message.
  std::string story() const { return "--- app:\n" + appTrace() + "\n--- errors:\n" + errors_; }

  // The whole screen, as the person sees it.
  void shot(const std::string& name) {
    std::this_thread::sleep_for(700ms);
    std::string error;
    EXPECT_FALSE(display_->screenshot("person-path-" + name, 0, error, "monitor").empty()) << error;
  }
  void key(const std::string& keys) {
    ASSERT_EQ(display_->xdotool({"key", "--delay", "80", keys}), 0) << keys;
    std::this_thread::sleep_for(300ms);
  }
  void focusMain() {
    display_->xdotool({"windowactivate", "--sync", std::to_string(main_)});
    display_->xdotool({"windowfocus", "--sync", std::to_string(main_)});
  }
  // The main window alone, as the person sees it.
  QImage windowPicture(const std::string& name) {
    std::this_thread::sleep_for(700ms);
    std::string error;
    const std::string path = display_->screenshot("person-path-" + name, main_, error, "monitor");
    EXPECT_FALSE(path.empty()) << error;
    return path.empty() ? QImage() : QImage(QString::fromStdString(path));
  }
  // What the online set's size file holds for the Documents folder ("--" until it is measured).
  std::string documentsSize() const {
    const auto sizes = platform::PropertyList::readDictionary(home() + "/.local/share/velmor/" + kAccount +
                                                              "/BackupSetSize.plist");
    const auto found = sizes ? sizes->find(home() + "/Documents") : PlistDict::const_iterator();
    return sizes && found != sizes->end() ? found->second.stringValue() : std::string();
  }
  // A click in the main window, at a place of its fixed layout.
  void click(int x, int y) {
    ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(main_), std::to_string(x),
                                 std::to_string(y), "click", "1"}),
              0);
    std::this_thread::sleep_for(600ms);
  }
  // A window of that title that is not the main window, waited for; 0 when none came.
  unsigned long otherWindow(const std::string& title, std::chrono::seconds limit = 60s) {
    unsigned long found = 0;
    waitFor(
        [&] {
          for (unsigned long window : display_->findWindowsByName(title))
            if (window != main_) found = window;
          return found != 0 || ended_;
        },
        limit);
    return found;
  }
  // The text of the last summary of that kind the application showed ("backup", "restore").
  std::string lastSummary(const std::string& kind) const {
    const std::string trace = appTrace();
    const auto at = trace.rfind("Showing the " + kind + " summary: ");
    return at == std::string::npos ? std::string() : trace.substr(at);
  }
  std::vector<velmor::VelmorScheduleItem> scheduled() const {
    const auto entries = velmor::ScheduleArchive::read(dir_.file("var/lib/velmor/SchedulerSettings.plist"));
    return entries ? velmor::ScheduleArchive::items(*entries) : std::vector<velmor::VelmorScheduleItem>{};
  }
  std::map<std::string, std::string> filesBelow(const std::string& folder) const {
    std::map<std::string, std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
      if (entry.is_regular_file())
        found[entry.path().lexically_relative(folder).string()] = TempDir::read(entry.path());
    return found;
  }

  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<XvfbSession> display_;
  std::unique_ptr<testsupport::DisplayProgram> windowManager_;
  std::unique_ptr<testsupport::Tray> tray_;
  TempDir dir_;
  testsupport::AccountServiceStandIn service_;
  testsupport::StandInUtility standIn_;
  testsupport::SharedSessionBus bus_;  // stopped before the folder holding its socket goes
  const std::map<std::string, std::string> stored_{
      {"/docs/a.txt", "alpha"}, {"/docs/sub/b.txt", "bravo"}, {"/top.txt", "the top file"}};
  std::string appTrace_;
  pid_t daemon_ = 0;
  std::unique_ptr<platform::Process> app_;
  std::string errors_;
  std::atomic<bool> ended_{false};
  unsigned long main_ = 0;
};

TEST_F(PersonPathEndToEnd, SignInRestoreBackUpScheduleSettingsAndTheTrayWithOneMonitor) {
  // Sign-in, typed into the login window the application opens with.
  std::vector<unsigned long> windows;
  ASSERT_TRUE(waitFor(
      [&] {
        windows = display_->findWindowsByName("^Velmor$");
        return !windows.empty() || ended_;
      },
      60s))
      << errors_;
  main_ = windows.front();
  std::this_thread::sleep_for(1s);
  shot("01-login");
  focusMain();
  ASSERT_EQ(display_->xdotool({"type", "--delay", "30", kAccount}), 0);
  key("Tab");
  {
    platform::Process typing(XvfbSession::findProgram("xdotool"), {"type", "--delay", "30", "--file", "-"});
    typing.setEnvironment(display_->environment());
    typing.setStandardInput(kPassword);
    typing.setTimeout(30s);
    ASSERT_EQ(typing.run().exitStatus, 0);
  }
  key("Return");
  const std::string registered = std::string("PingMessage Received Registering Client For User : ") +
                                 kAccount + " Profile : " + profile_->name();
  ASSERT_TRUE(waitFor([&] { return daemonTraces().find(registered) != std::string::npos || ended_; }, 60s))
      << story();

  // The sign-in starts the monitor once, with its own resource: one process, one tray icon (its ring image
  // drawn from the monitor's own resource).
  ASSERT_TRUE(waitFor([&] { return !monitors().empty(); }, 60s)) << story();
  ASSERT_TRUE(waitFor([&] { return !display_->findWindowsByClass("VelmorMonitor").empty(); }, 30s));
  std::this_thread::sleep_for(5s);
  shot("02-signed-in");
  EXPECT_EQ(monitors().size(), 1u);
  // The window at a fixed place and size, so its rows and buttons are where its layout puts them.
  ASSERT_EQ(display_->xdotool({"windowsize", "--sync", std::to_string(main_), "1100", "650"}), 0);
  ASSERT_EQ(display_->xdotool({"windowmove", "--sync", std::to_string(main_), "0", "30"}), 0);
  std::this_thread::sleep_for(1s);
  // The login window went with the sign-in: the main window is the application's only one on screen.
  EXPECT_EQ(display_->findWindowsByClass("^VelmorApp$"), std::vector<unsigned long>{main_});

  // In this first session the daemon measures the set at the application's request, and the table shows
  // the size (the text of a size, wider than the "--" of one not known).
  EXPECT_TRUE(waitFor(
      [&] {
        const std::string size = documentsSize();
        return !size.empty() && size != "--";
      },
      60s))
      << documentsSize() << daemonTraces();
  std::this_thread::sleep_for(6s);  // the table's next refresh
  const QImage backupTab = windowPicture("02-backup-tab");
  const testsupport::CellInk size = testsupport::inkOf(backupTab, kSetSizeCell);
  EXPECT_GT(size.width(), 24) << "the Size column shows " << documentsSize() << " as \"--\"";

  // The restore of a ticked folder: the Restore tab lists the account through the stand-in.
  click(60, 131);
  ASSERT_TRUE(waitFor([&] { return standIn_.callCount() > 0; }, 30s)) << story();
  std::this_thread::sleep_for(2500ms);
  shot("03-restore-listed");
  // The listed dates read as dates (words apart), not as one run of the clock's digits.
  const testsupport::CellInk date = testsupport::inkOf(windowPicture("03-restore-dates"), kRestoreDateCell);
  EXPECT_GT(date.width(), 40);
  EXPECT_GE(date.widestGap, 5) << "a date without a space: seconds since 1970?";
  click(311, 120);  // docs/'s check box
  shot("04-restore-ticked");
  click(1041, 620);  // Restore
  const unsigned long restored = otherWindow("^Restore Summary$", 120s);
  ASSERT_NE(restored, 0u) << story() << daemonTraces();
  shot("05-restore-summary");
  EXPECT_EQ(filesBelow(home() + "/Velmor Restore"),
            (std::map<std::string, std::string>{{"docs/a.txt", "alpha"}, {"docs/sub/b.txt", "bravo"}}))
      << daemonTraces();
  display_->xdotool({"windowactivate", "--sync", std::to_string(restored)});
  key("Return");  // Close
  ASSERT_TRUE(waitFor([&] { return display_->findWindowsByName("^Restore Summary$").empty(); }, 20s));

  // Backup Now, the service failing every run: the summary says the backup failed and why, not only its
  // counts.
  standIn_.setScript("output-after 0 connection closed\nexit 12\n");
  focusMain();
  click(60, 95);  // the Backup tab
  // The Backup tab again after the Restore tab and its summary: no see-through trace of either (nor of
  // the login window it showed under after the sign-in) differs from its first picture.
  EXPECT_LT(testsupport::faintDifferences(backupTab, windowPicture("05-backup-tab-again")), 150)
      << "an earlier screen shows through the Backup tab";
  key("alt+b");
  ASSERT_TRUE(waitFor([&] { return !lastSummary("backup").empty() || ended_; }, 120s))
      << story() << daemonTraces();
  const unsigned long summary = otherWindow("^Backup Summary$", 20s);
  shot("06-backup-summary");
  const std::string said = lastSummary("backup");
  EXPECT_NE(said.find("Backup operation failed"), std::string::npos) << said.substr(0, 1500);
  // Its times are dates a person reads, in the desktop's form (a year, a clock), not the clock's raw numbers.
  EXPECT_TRUE(std::regex_search(said, std::regex(R"(Start Time: [^\n]*\d{2,4}[^\n]* \d{1,2}:\d\d:\d\d)")))
      << said.substr(0, 300);
  if (summary != 0) {
    display_->xdotool({"windowactivate", "--sync", std::to_string(summary)});
    key("alt+c");  // Close
  }
  standIn_.setScript("");

  // A schedule saved from the Scheduler tab: its start time typed into the field, then Save; the daemon
  // writes it.
  focusMain();
  click(60, 167);
  shot("07-scheduler");
  const auto start = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now()) + 3h;
  // A click on the field's hour, then the time typed as a person writes it.
  click(452, 128);
  ASSERT_EQ(display_->xdotool({"type", "--delay", "120", testsupport::WindowDriver::typedClock(start)}), 0);
  key("Return");
  shot("08-scheduler-edited");
  key("alt+v");
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& item : scheduled())
          if (item.profileName() == profile_->name() && item.scheduleTime() == start) return true;
        return false;
      },
      30s))
      << story();
  shot("09-schedule-saved");

  // Settings. Leaving the Scheduler tab may still ask whether to save the changes just saved; the answer
  // is its default, Yes, which saves the same schedule again.
  focusMain();
  click(60, 204);
  if (const unsigned long question = otherWindow("^Velmor$", 3s); question != 0) {
    shot("10-leaving-the-scheduler");
    display_->xdotool({"windowactivate", "--sync", std::to_string(question)});
    key("Return");
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(otherWindow("^Velmor$", 2s), 0u) << "no question is left open";
  shot("11-settings");

  // The tray's menu, from the one icon.
  const auto icons = display_->findWindowsByClass("VelmorMonitor");
  ASSERT_EQ(icons.size(), 1u) << "one tray icon";
  ASSERT_EQ(
      display_->xdotool({"mousemove", "--window", std::to_string(icons.front()), "8", "8", "click", "1"}), 0);
  EXPECT_TRUE(waitFor([&] { return display_->findWindowsByClass("VelmorMonitor").size() > 1; }, 10s))
      << "the menu opens";
  shot("12-tray-menu");
  // Its Back Up Now, the first item: with the application signed in, an immediate backup of this profile
  // goes to the daemon's schedules, not a request to sign in.
  key("Down");
  key("Return");
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& item : scheduled())
          if (item.profileName() == profile_->name() &&
              item.frequency() == velmor::VelmorScheduleItem::kImmediate)
            return true;
        return false;
      },
      30s))
      << TempDir::read(dir_.file("var/log/velmor/MonitorTrace.log"));
  shot("13-tray-backup-now");

  // After the whole path the user still runs one monitor, and the application goes without adding one.
  EXPECT_EQ(monitors().size(), 1u);
  app_->sendSignal(SIGTERM);
  EXPECT_TRUE(waitFor([this] { return ended_.load(); }, 30s)) << errors_;
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(monitors().size(), 1u);
}

}  // namespace person_path
