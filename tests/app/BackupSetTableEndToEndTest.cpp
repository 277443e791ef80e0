// The Backup tab's online set table in the real VelmorApp against the real VelmorDaemon: signed in with a
// set of two folders, the table lists both with their sizes inside the tab's container; a person picks a row
// with the mouse, presses Delete and confirms the removal panel with Return. The set file the daemon reads
// then holds the other folder only, and Backup Now backs up exactly that folder's files. Needs root (the
// daemon and the throwaway user), Xvfb and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// Where the table's first row lies in the main window.
constexpr int kRowX = 480;
constexpr int kFirstRowY = 214;

class BackupSetTableEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"tree/docs/report.txt", "report"},
                                     {"tree/docs/notes.txt", "notes"},
                                     {"tree/photos/beach.jpg", "not really a picture"}}) {
      std::filesystem::create_directories(std::filesystem::path(home() + "/" + name).parent_path());
      std::ofstream(home() + "/" + name) << text;
    }
    ASSERT_NO_FATAL_FAILURE(storeBackupSetOf(docs(), home() + "/tree"));
    // Both folders in the set, and their sizes as the size calculation leaves them.
    ASSERT_TRUE(platform::PropertyList::writeFile(setFile(), PlistValue(PlistArray{docs(), photos()}), 0600));
    ASSERT_TRUE(platform::PropertyList::writeFile(
        sizeFile(), PlistValue(PlistDict{{docs(), "2500000"}, {photos(), "1200"}}), 0600));
    // The home's path holds the application's name ("velmor-profile-..."): the account's stored lists have
    // those partial exclusions off, as they have the temporary folder's.
    PlistDict partial;
    for (const char* name : {"Velmor", "VelmorLocal", "Velmor Ruderazid", "Backups.backupdb"}) partial[name] = 0;
    ASSERT_TRUE(platform::PropertyList::writeFile(
        settingsFile(),
        PlistValue(PlistDict{{kAccount, PlistDict{{"Default Exclusion", PlistDict{{"/usr", 1}, {"/tmp", 0}}},
                                                  {"Partial File Exclusion", partial}}}}),
        0600));
    const std::string owned = "'" + home() + "/.local' '" + settingsFile() + "'";
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": " + owned).c_str()), 0);
  }

  std::string docs() const { return home() + "/tree/docs"; }
  std::string photos() const { return home() + "/tree/photos"; }
  std::string setFile() const { return home() + "/.local/share/velmor/" + kAccount + "/BackupSet.plist"; }
  std::string sizeFile() const { return home() + "/.local/share/velmor/" + kAccount + "/BackupSetSize.plist"; }

  std::vector<std::string> setPaths() const {
    std::vector<std::string> paths;
    const auto value = platform::PropertyList::readFile(setFile());
    if (const auto* list = value ? value->asArray() : nullptr)
      for (const auto& item : *list) paths.push_back(item.stringValue());
    return paths;
  }

  void picture(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error).empty()) << error;
  }

  void key(const std::string& keys) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    ASSERT_EQ(display_->xdotool({"key", "--delay", "80", keys}), 0);
  }

  void click(int x, int y) {
    ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                                 std::to_string(y), "click", "1"}),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }

  // A window titled as the main window that is not the main window (the removal panel), 0 when none came.
  unsigned long otherWindow(std::chrono::seconds limit) {
    unsigned long found = 0;
    waitFor(
        [&] {
          for (unsigned long window : display_->findWindowsByName("^Velmor"))
            if (window != window_) found = window;
          return found != 0 || ended_;
        },
        limit);
    return found;
  }

  std::vector<std::string> storedFiles() const { return storedFilesOf(standIn_.server(), home() + "/tree"); }

  testsupport::StandInUtility standIn_;
};

TEST_F(BackupSetTableEndToEnd, ARowRemovedFromTheTableLeavesTheSetAndTheBackup) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(setPaths(), (std::vector<std::string>{docs(), photos()}));
  picture("online-set-e2e-table", window_);
  // The first row (the folders in the size file's order: docs) is picked and removed.
  click(kRowX, kFirstRowY);
  key("Delete");
  const unsigned long panel = otherWindow(std::chrono::seconds(20));
  ASSERT_NE(panel, 0u) << appTrace();
  picture("online-set-e2e-removal-panel", panel);
  display_->xdotool({"windowfocus", "--sync", std::to_string(panel)});
  ASSERT_EQ(display_->xdotool({"key", "Return"}), 0);
  ASSERT_TRUE(waitFor([&] { return setPaths() == std::vector<std::string>{photos()}; }, std::chrono::seconds(30)))
      << testsupport::TempDir::read(setFile()) << appTrace();
  picture("online-set-e2e-after-removal", window_);

  // Backup Now takes the set as it is now.
  key("alt+b");
  EXPECT_TRUE(waitFor([&] { return daemonTraces().find("Operation: Backup Completed") != std::string::npos; },
                      std::chrono::seconds(90)))
      << daemonTraces();
  EXPECT_EQ(storedFiles(), (std::vector<std::string>{"photos/beach.jpg"})) << daemonTraces();
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
