// The set-up scripts/try-windows makes for a person, as a test fixture: the script runs on the test's own
// display (Xvfb with openbox and trayer) with the suite's build as it is, and opens VelmorApp, which starts
// VelmorMonitor, as its demo user against the real VelmorDaemon, the account service's stand-in program and
// the storage-utility stand-in. The test drives the windows from outside as a person does (WindowDriver),
// at the places of the main window's fixed layout, and reads what the script printed: the account, its
// password, the state folder, the demo user and its home. The script's own end, at TearDown, stops what it
// started and removes its user and folder. Needs root (the script runs as root), Xvfb, openbox, trayer and
// xdotool; skipped otherwise.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QImage>
#include <QRect>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/DisplayProgram.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowDriver.h"
#include "tests/support/XvfbSession.h"

namespace testsupport {

class TryWindowsSession : public ::testing::Test {
 protected:
  using seconds = std::chrono::seconds;

  // Places of the main window at 1100 x 650: the tab list's rows, the online set's first row, the Restore
  // tab's tree (its first row's check box and modification date, a row every 18 pixels), its "Restore to:"
  // link and Restore button, the Scheduler's start hour, the title bar's account button and the account
  // panel's Log out under it.
  static constexpr int kTabX = 60, kBackupTabY = 111, kRestoreTabY = 148, kSchedulerTabY = 184;
  static constexpr int kRowHeight = 18, kFirstRowY = 120, kNameX = 420, kCheckBoxX = 311;
  static constexpr int kBottomRowY = 620, kRestoreToX = 420, kRestoreButtonFromRight = 59;
  static constexpr int kStartHourX = 452, kStartHourY = 128;
  static constexpr int kAccountButtonX = 1022, kAccountButtonY = 38, kLogOutX = 932, kLogOutY = 260;
  static QRect firstSetRowName() { return QRect(360, 206, 300, 16); }
  static QRect dateCellOfRow(int row) { return QRect(648, 112 + row * kRowHeight, 118, 16); }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "scripts/try-windows runs VelmorDaemon, which runs only as root";
    for (const char* program : {"openbox", "trayer", "xdotool"})
      if (XvfbSession::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    std::string whyNot;
    display_ = XvfbSession::start(whyNot, 1400, 900);
    if (!display_) GTEST_SKIP() << whyNot;
    windowManager_ =
        std::make_unique<DisplayProgram>(*display_, XvfbSession::findProgram("openbox"), std::vector<std::string>{});
    tray_ = std::make_unique<Tray>(*display_);
    ASSERT_TRUE(windowManager_->started() && tray_->started());
    driver_ = std::make_unique<WindowDriver>(*display_, "try-windows-", "monitor");

    // The script as a person runs it, on this display, with the suite's build and without building; only
    // what a person's shell gives it, none of the test's own settings.
    script_ = std::make_unique<platform::Process>(env("VELMOR_TEST_SOURCE_DIR") + "/scripts/try-windows");
    auto environment = display_->environment();
    environment["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    environment["HOME"] = env("HOME").empty() ? "/root" : env("HOME");
    environment["VELMOR_TRY_NO_SETUP"] = "1";
    environment["VELMOR_BUILD_DIR"] = env("VELMOR_TEST_BINARY_DIR");
    script_->setEnvironment(environment);
    const auto heard = [this](std::string_view chunk) {
      std::lock_guard lock(mutex_);
      output_.append(chunk);
    };
    ASSERT_TRUE(script_->start(heard, heard, [this](const platform::ProcessResult&) { ended_ = true; }));
    ASSERT_TRUE(WindowDriver::waitFor(
        [this] { return output().find("The windows are open on") != std::string::npos || ended_; }, seconds(240)))
        << output();
    ASSERT_FALSE(ended_) << output();
    const std::string text = output();
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex("Sign in as: +(\\S+)"))) << text;
    account_ = found[1];
    ASSERT_TRUE(std::regex_search(text, found, std::regex("Password: +(\\S+)"))) << text;
    password_ = found[1];
    ASSERT_TRUE(std::regex_search(text, found, std::regex("state under (\\S+),"))) << text;
    work_ = found[1];
    ASSERT_TRUE(std::regex_search(text, found, std::regex("the demo user (\\S+) \\(home (\\S+)\\)"))) << text;
    user_ = found[1];
    home_ = found[2];
  }

  void TearDown() override {
    if (!script_) return;
    script_->sendSignal(SIGTERM);
    if (!WindowDriver::waitFor([this] { return ended_.load(); }, seconds(90))) script_->sendSignal(SIGKILL);
    script_->waitUntilExit();
    EXPECT_NE(output().find("try-windows: stopped the programs"), std::string::npos) << output();
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  std::string appTrace() const { return TempDir::read(work_ + "/var/log/velmor/AppInterfaceTrace.log"); }
  // What went wrong, for a failure's message: the script's words, the application's error output and trace.
  std::string story() const {
    return "--- script:\n" + output() + "\n--- app.out:\n" + TempDir::read(work_ + "/app.out") + "\n--- trace:\n" +
           appTrace();
  }
  std::string daemonTraces() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work_ + "/var/log/velmor", ec))
      if (entry.is_regular_file(ec) && entry.path().filename() != "AppInterfaceTrace.log")
        all += TempDir::read(entry.path().string());
    return all;
  }
  static int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // The daemon's registrations of the application for the account: one per sign-in.
  int registrations() const { return occurrences(daemonTraces(), "Registering Client For User : " + account_); }
  std::vector<pid_t> monitors() const {
    const passwd* entry = ::getpwnam(user_.c_str());
    return entry ? platform::Process::pidsForExecutable("VelmorMonitor", entry->pw_uid) : std::vector<pid_t>{};
  }
  // The account's marker of a signed-out account holds "1".
  bool signedOut() const {
    return TempDir::read(home_ + "/.config/velmor/" + account_ + "/Disconnected.txt").find('1') != std::string::npos;
  }
  // A file or a folder of the demo user's home, made as that user.
  void writeAsUser(const std::string& path, const std::string& text) const {
    platform::Process tee("/usr/bin/tee", {path});
    tee.setUser(user_);
    tee.setStandardInput(text);
    tee.setTimeout(seconds(30));
    ASSERT_TRUE(tee.run().succeeded()) << path;
  }
  void makeFolderAsUser(const std::string& path) const {
    platform::Process mkdir("/usr/bin/mkdir", {"-p", path});
    mkdir.setUser(user_);
    mkdir.setTimeout(seconds(30));
    ASSERT_TRUE(mkdir.run().succeeded()) << path;
  }

  // The sign-in, typed into the login window the application opens with; the window then at its fixed
  // size and place, and the monitor's icon in the tray.
  void signIn() {
    std::vector<unsigned long> windows;
    ASSERT_TRUE(WindowDriver::waitFor(
        [&] {
          windows = display_->findWindowsByName("^Velmor$");
          return !windows.empty() || ended_;
        },
        seconds(90)))
        << story();
    driver_->setMain(windows.front());
    driver_->shot("01-login");
    driver_->focusMain();
    driver_->type(account_);
    driver_->key("Tab");
    driver_->typeSecret(password_);
    driver_->key("Return");
    ASSERT_TRUE(WindowDriver::waitFor([&] { return registrations() >= 1 || ended_; }, seconds(90))) << story();
    ASSERT_TRUE(
        WindowDriver::waitFor([&] { return !display_->findWindowsByClass("VelmorMonitor").empty(); }, seconds(60)))
        << story();
    ASSERT_EQ(display_->xdotool({"windowsize", "--sync", std::to_string(driver_->main()), "1100", "650"}), 0);
    ASSERT_EQ(display_->xdotool({"windowmove", "--sync", std::to_string(driver_->main()), "0", "30"}), 0);
    driver_->shot("02-signed-in");
  }

  // Backup Now from the Backup tab, once the set the sign-in made shows, to its summary, which Close takes
  // away; the summary says the backup succeeded.
  void backUp(const std::string& shotName) {
    driver_->focusMain();
    driver_->click(kTabX, kBackupTabY);
    ASSERT_TRUE(WindowDriver::waitFor(
        [&] { return inkOf(driver_->windowPicture("backup-tab"), firstSetRowName()).width() > 40; }, seconds(60)))
        << story();
    const int summaries = occurrences(appTrace(), "Showing the backup summary: ");
    driver_->key("alt+b");
    const unsigned long summary =
        driver_->otherWindow("^Backup Summary$", seconds(120), [this] { return ended_.load(); });
    ASSERT_NE(summary, 0u) << story() << daemonTraces();
    driver_->shot(shotName);
    ASSERT_TRUE(WindowDriver::waitFor(
        [&] { return occurrences(appTrace(), "Showing the backup summary: ") > summaries; }, seconds(30)))
        << story();
    const std::string trace = appTrace();
    EXPECT_NE(trace.find("Backup operation completed successfully", trace.rfind("Showing the backup summary: ")),
              std::string::npos)
        << trace.substr(trace.rfind("Showing the backup summary: "));
    driver_->focus(summary);
    driver_->key("Return");  // Close
    ASSERT_TRUE(WindowDriver::waitFor([&] { return display_->findWindowsByName("^Backup Summary$").empty(); },
                                      seconds(30)));
  }

  // The storage stand-in's listings that ended, one per folder the Restore tab opened.
  int listingsEnded() const {
    int n = 0;
    for (int call = 1;; ++call) {
      const std::string text = TempDir::read(work_ + "/server/.calls/call-" + std::to_string(call) + ".txt");
      if (text.empty()) return n;
      if (text.find("arg=--auth-list2") != std::string::npos && text.find("event=exit ") != std::string::npos) ++n;
    }
  }
  // The tree's row (0 the first) shows its date: the row is listed and drawn.
  bool rowShown(int row) const {
    return inkOf(driver_->windowPicture("tree"), dateCellOfRow(row)).width() > 40;
  }
  // Opens the selected folder of the tree by keyboard (its listing runs) and waits for its rows to be drawn.
  void openSelectedFolder(int lastRowAfter) {
    const int before = listingsEnded();
    driver_->key("Right");
    ASSERT_TRUE(WindowDriver::waitFor([&] { return listingsEnded() > before; }, seconds(60))) << story();
    ASSERT_TRUE(WindowDriver::waitFor([&] { return rowShown(lastRowAfter); }, seconds(30)))
        << "row " << lastRowAfter << " is not shown\n"
        << story();
  }
  // The Restore tab with the account's folders opened down to the home's Documents by keyboard. Its rows
  // then: vm, tmp, the try's folder, home, Documents (4), Projects (5), letter-1.txt ... letter-5.txt (6 to
  // 10), Pictures (11).
  void openDocumentsInRestoreTab() {
    driver_->focusMain();
    driver_->click(kTabX, kRestoreTabY);
    // The top folder is listed and drawn: its row shows a date and the arrow that opens it (not the
    // "Loading..." row that stood there while it was listed).
    ASSERT_TRUE(WindowDriver::waitFor([&] { return rowShown(0); }, seconds(60))) << story();
    EXPECT_TRUE(WindowDriver::waitFor(
        [&] { return inkOf(driver_->windowPicture("tree"), QRect(326, 114, 16, 12)).width() > 0; }, seconds(20)))
        << "the top row still shows the listing's placeholder";
    driver_->click(kNameX, kFirstRowY);  // vm, selected
    for (const int lastRow : {1, 2, 3, 5}) {
      ASSERT_NO_FATAL_FAILURE(openSelectedFolder(lastRow));
      driver_->key("Down");
    }
    ASSERT_NO_FATAL_FAILURE(openSelectedFolder(11));
  }
  static int rowY(int row) { return kFirstRowY + row * kRowHeight; }

  // The "Restore to:" link's dialog, given a folder of the person's own.
  void chooseRestoreFolder(const std::string& folder, const std::string& shotName) {
    driver_->focusMain();
    driver_->click(kRestoreToX, kBottomRowY);
    const unsigned long where = driver_->otherWindow("^Where to Restore\\?$", seconds(30));
    ASSERT_NE(where, 0u) << story();
    driver_->shot(shotName);
    driver_->focus(where);
    driver_->type(folder);
    driver_->key("Return");
    ASSERT_TRUE(WindowDriver::waitFor([&] { return display_->findWindowsByName("^Where to Restore\\?$").empty(); },
                                      seconds(30)));
  }
  // The Restore button, at the window's right edge (the window may have grown for a wide tree).
  void pressRestore() {
    driver_->focusMain();
    const QImage window = driver_->windowPicture("window");
    ASSERT_FALSE(window.isNull());
    driver_->click(window.width() - kRestoreButtonFromRight, kBottomRowY);
  }
  // Restore pressed; the summary of the restore (the window of that title) shown, then closed.
  void restoreToSummary(const std::string& shotName) {
    ASSERT_NO_FATAL_FAILURE(pressRestore());
    const unsigned long summary =
        driver_->otherWindow("^Restore Summary$", seconds(120), [this] { return ended_.load(); });
    ASSERT_NE(summary, 0u) << story() << daemonTraces();
    driver_->shot(shotName);
    driver_->focus(summary);
    driver_->key("Return");  // Close
    ASSERT_TRUE(WindowDriver::waitFor([&] { return display_->findWindowsByName("^Restore Summary$").empty(); },
                                      seconds(30)));
  }

  std::unique_ptr<XvfbSession> display_;
  std::unique_ptr<DisplayProgram> windowManager_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<WindowDriver> driver_;
  std::unique_ptr<platform::Process> script_;
  mutable std::mutex mutex_;
  std::string output_;
  std::atomic<bool> ended_{false};
  std::string account_, password_, work_, user_, home_;
};

}  // namespace testsupport
