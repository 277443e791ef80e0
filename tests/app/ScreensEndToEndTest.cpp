// The real VelmorApp's screens as a person moves between them, against the real VelmorDaemon and the
// storage utility's stand-in, on a private X display: a tab left leaves no trace under the next one; after
// a backup the set can be changed again at once, and the Restore tab lists the account again on its next
// visit, so what the backup stored shows. Needs root (the daemon and the throwaway user), Xvfb and xdotool;
// skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using platform::PlistValue;

// The tab list's rows in a main window of 1100 x 650 at the screen's corner.
constexpr int kBackupRow = 94;
constexpr int kRestoreRow = 131;
constexpr int kSchedulerRow = 168;

class ScreensEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    fs::create_directories(standIn_.stored(kAccount, ""));
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    // The Restore tab lists through the stand-in too.
    const std::string cluFile = home() + "/.config/velmor/RunCLUCommand.plist";
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues(
        {{"ExecuterPathZTS", testsupport::StandInUtility::program()}, {"RunCLUCommand", cluFile}}, true));
    fs::create_directories(fs::path(cluFile).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(cluFile, PlistValue(PlistDict{{"shouldRunCLUCommand", 1}})));
    standIn_.setScript("");
    const std::string userInfo = dir_.file(std::string("var/lib/velmor/users/") + kAccount + "/UserInfo.plist");
    fs::create_directories(fs::path(userInfo).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(userInfo, PlistValue(PlistDict{{"dedup", "off"}}), 0644));
    // The tree lies outside the test home, whose path holds a name the default partial exclusions leave out.
    char folder[] = "/tmp/screens-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    for (int i = 0; i < 6; ++i) {
      const fs::path path = folder_ + "/tree/" + (i % 2 ? "letters/" : "") + "note-" + std::to_string(i) + ".txt";
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << "note " << i << "\n";
    }
    ASSERT_NO_FATAL_FAILURE(storeBackupSetOf(folder_ + "/tree", folder_));
  }

  ~ScreensEndToEnd() override {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  void click(int x, int y) {
    ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                                 std::to_string(y), "click", "1"}),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  }

  void key(const std::string& keys) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    ASSERT_EQ(display_->xdotool({"key", keys}), 0);
  }

  QImage picture(const std::string& name, unsigned long window = 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    const std::string path = display_->screenshot(name, window ? window : window_, error);
    EXPECT_FALSE(path.empty()) << error;
    return path.empty() ? QImage() : QImage(QString::fromStdString(path));
  }

  // How many runs of the stand-in carried the argument.
  int runsWith(const std::string& argument) const {
    int n = 0;
    for (int call = 1; call <= standIn_.callCount(); ++call)
      if (const auto run = standIn_.call(call))
        n += static_cast<int>(std::count(run->arguments.begin(), run->arguments.end(), argument));
    return n;
  }

  std::string folder_;
  testsupport::StandInUtility standIn_;
};

using testsupport::faintDifferences;

// The window a person has keeps its size when the Restore tab first shows after a backup, its listing and
// its refresh guide and all: the tab fits in the room the other tabs had.
TEST_F(ScreensEndToEnd, TheWindowKeepsItsSizeOnTheFirstVisitToTheRestoreTab) {
  // Two backups, the second finding the files stored already: the Restore tab then offers its refresh guide.
  for (int run = 0; run < 2; ++run) {
    key("alt+b");
    const unsigned long summary = otherWindow("^Backup Summary$", std::chrono::seconds(120));
    ASSERT_NE(summary, 0u) << appTrace() << daemonTraces();
    display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
    ASSERT_EQ(display_->xdotool({"key", "alt+c"}), 0);  // Close
    ASSERT_TRUE(
        waitFor([&] { return display_->findWindowsByName("^Backup Summary$").empty(); }, std::chrono::seconds(20)));
  }
  const auto before = display_->windowGeometry(window_);
  ASSERT_TRUE(before);
  click(60, kRestoreRow);
  ASSERT_TRUE(waitFor([&] { return runsWith("--auth-list2") >= 1 || ended_; }, std::chrono::seconds(30)))
      << appTrace() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  picture("screens-e2e-restore-first-visit");
  const auto after = display_->windowGeometry(window_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, before->width);
  EXPECT_EQ(after->height, before->height);
  EXPECT_FALSE(ended_) << errors_;
}

TEST_F(ScreensEndToEnd, NoTabLeavesATraceAndABackupLetsTheSetChangeAndTheRestoreTabListAgain) {
  ASSERT_EQ(display_->xdotool({"windowmove", "--sync", std::to_string(window_), "0", "0"}), 0);
  ASSERT_EQ(display_->xdotool({"windowsize", "--sync", std::to_string(window_), "1100", "650"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));

  // The Scheduler tab before and after the Restore tab's listed tree was shown: the same picture.
  click(60, kSchedulerRow);
  const QImage first = picture("screens-e2e-scheduler-first");
  click(60, kRestoreRow);
  ASSERT_TRUE(waitFor([&] { return runsWith("--auth-list2") >= 1 || ended_; }, std::chrono::seconds(30)))
      << appTrace() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  picture("screens-e2e-restore-first");
  click(60, kSchedulerRow);
  const QImage again = picture("screens-e2e-scheduler-after-restore");
  EXPECT_LT(faintDifferences(first, again), 150) << "the Restore tab shows through the Scheduler tab";

  // Backup Now to its summary; closed, the set can be changed at once.
  click(60, kBackupRow);
  const int listingsBefore = runsWith("--auth-list2");
  key("alt+b");
  const unsigned long summary = otherWindow("^Backup Summary$", std::chrono::seconds(120));
  ASSERT_NE(summary, 0u) << appTrace() << daemonTraces();
  picture("screens-e2e-backup-summary", summary);
  display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
  ASSERT_EQ(display_->xdotool({"key", "alt+c"}), 0);  // Close
  ASSERT_TRUE(waitFor([&] { return display_->findWindowsByName("^Backup Summary$").empty(); }, std::chrono::seconds(20)));
  picture("screens-e2e-after-backup");
  key("alt+c");  // Change...
  const unsigned long set = otherWindow("^Backup Set$", std::chrono::seconds(20));
  EXPECT_NE(set, 0u) << "Change... is disabled after the backup";
  if (set != 0) {
    picture("screens-e2e-set-after-backup", set);
    display_->xdotool({"windowfocus", "--sync", std::to_string(set)});
    display_->xdotool({"key", "Escape"});
    waitFor([&] { return display_->findWindowsByName("^Backup Set$").empty(); }, std::chrono::seconds(20));
  }

  // The next visit of the Restore tab lists the account again: what the backup stored shows.
  click(60, kRestoreRow);
  EXPECT_TRUE(waitFor([&] { return runsWith("--auth-list2") > listingsBefore || ended_; }, std::chrono::seconds(30)))
      << "the Restore tab shows its listing from before the backup";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  picture("screens-e2e-restore-after-backup");
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
