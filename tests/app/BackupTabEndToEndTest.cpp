// The Backup tab of the real VelmorApp against the real VelmorDaemon and the storage utility's stand-in, as a
// throwaway user on a private X display: Backup Now pressed by its mnemonic backs up a tree of 200 files,
// the progress reaches the tab (its progress view opened from the circular progress by its shortcut) and
// the summary ends it; the stand-in's server then holds the files byte for byte and the daemon's list of
// running jobs is empty. A second run is paused, resumed and stopped from the progress panel by keyboard,
// and its summary tells of the cancellation. A daemon killed mid-backup leaves the tab at rest, and the
// application takes up the daemon started after it. Pictures of every step. Needs root, Xvfb and xdotool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class BackupTabEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(prepareAccount());
    // Each file takes a moment, so the run is still going when the progress view is opened.
    standIn_.setScript("slow 200\n");
    for (int i = 0; i < 200; ++i) {
      const std::string name =
          "tree/" + std::string(i < 100 ? "docs/" : "photos/") + "file-" + std::to_string(i) + ".txt";
      expected_[name.substr(5)] = "content of file " + std::to_string(i) + "\n" + std::string(i % 7, 'x');
      ownedFile(name, expected_[name.substr(5)]);
    }
    ASSERT_NO_FATAL_FAILURE(ownTree());
  }

  // The stand-in as the account's utility, a non-dedup account, the set of the home's "tree" folder, and
  // the account's exclusions with the fixed ones of the test's home off.
  void prepareAccount() {
    ASSERT_NO_FATAL_FAILURE(
        setDaemonResourceValues({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}));
    // The set is walked without the pauses that spare a busy machine.
    const std::string settings = dir_.file("etc/velmor/settings.plist");
    PlistDict values = platform::PropertyList::readDictionary(settings).value_or(PlistDict{});
    values["BackupSetWalkFolderPause"] = "0";
    values["BackupSetWalkFilePause"] = "0";
    ASSERT_TRUE(platform::PropertyList::writeFile(settings, PlistValue(values), 0644));
    const std::string userInfo =
        dir_.file(std::string("var/lib/velmor/users/") + kAccount + "/UserInfo.plist");
    fs::create_directories(fs::path(userInfo).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(userInfo, PlistValue(PlistDict{{"dedup", "off"}}), 0644));

    // The account's folder on the server is there before the first run: the session reports' uploads,
    // which run as root, would otherwise make it root's after a run that stored nothing.
    fs::create_directories(standIn_.stored(kAccount, ""));
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ownedSet(PlistArray{PlistValue(home() + "/tree")});
    ASSERT_NO_FATAL_FAILURE(writeExclusions(false));
  }

  // The throwaway home lies below /tmp, which the system folders' default exclusion holds, and its path
  // holds the application's name, a default partial exclusion: the account's settings come with both
  // unticked (/tmp's ticked with excludeTemporary), and the application keeps them.
  void writeExclusions(bool excludeTemporary) const {
    const std::string settingsFile = home() + "/.config/velmor/Velmor.plist";
    fs::create_directories(fs::path(settingsFile).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        settingsFile,
        PlistValue(PlistDict{
            {kAccount, PlistValue(PlistDict{
                           {"Default Exclusion",
                            PlistValue(PlistDict{{"/tmp", PlistValue(excludeTemporary ? 1 : 0)},
                                                 {"/usr", PlistValue(1)}})},
                           {"Partial File Exclusion", PlistValue(PlistDict{{"Velmor", PlistValue(0)}})}})}}),
        0600));
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + home() + "/.config'").c_str()), 0);
  }

  void ownedFile(const std::string& rest, const std::string& text) const {
    const fs::path path = home() + "/" + rest;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // The tree and what it holds become the profile's.
  void ownTree() const {
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + home() + "/tree'").c_str()), 0);
  }

  // The online set the tab and the daemon read: the account's own file.
  void ownedSet(const PlistArray& set) const {
    const std::string file = home() + "/.local/share/velmor/" + kAccount + "/BackupSet.plist";
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(file, PlistValue(set), 0600));
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + home() + "/.local'").c_str()), 0);
  }

  // What the stand-in's server holds below the tree, by the path inside the tree.
  std::map<std::string, std::string> storedTree() const {
    std::map<std::string, std::string> found;
    const std::string marker = home() + "/tree/";
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/" + kAccount, error)) {
      if (!entry.is_regular_file(error)) continue;
      const std::string path = entry.path().string();
      if (const auto at = path.find(marker); at != std::string::npos)
        found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }

  void picture(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error).empty()) << error;
  }

  void key(const std::string& keys) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    ASSERT_EQ(display_->xdotool({"key", keys}), 0);
  }

  // The summary panel's window, 0 when none came.
  unsigned long otherWindow(std::chrono::seconds limit) {
    unsigned long found = 0;
    waitFor(
        [&] {
          for (unsigned long window : display_->findWindowsByName("^Backup Summary$"))
            if (window != window_) found = window;
          return found != 0 || ended_;
        },
        limit);
    return found;
  }

  std::size_t count(const std::string& text, const std::string& part) const {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::size_t completions() const { return count(appTrace(), "received online backup completion with data"); }

  testsupport::StandInUtility standIn_;
  std::map<std::string, std::string> expected_;
};

TEST_F(BackupTabEndToEnd, BackupNowBacksTheSetUpWithProgressAndSummaryThenAPausedRunIsStopped) {
  picture("backup-e2e-at-rest", window_);
  key("alt+b");
  ASSERT_TRUE(waitFor(
      [&] {
        return appTrace().find(
                   "Adding Job at Client at first message received for operation OnlineBackupOp") !=
                   std::string::npos ||
               ended_;
      },
      std::chrono::seconds(60)))
      << daemonTraces() << appTrace();
  picture("backup-e2e-start", window_);

  // Mid-run: some files are up; the progress view opens from the circular progress.
  ASSERT_TRUE(
      waitFor([&] { return storedTree().size() >= 30 || completions() > 0; }, std::chrono::seconds(120)))
      << daemonTraces();
  EXPECT_LT(storedTree().size(), 200u) << "the run ended before the middle could be seen";
  key("alt+p");
  picture("backup-e2e-mid-run", window_);

  // The end: the summary panel over the main window, the files on the server byte for byte.
  ASSERT_TRUE(waitFor([&] { return completions() >= 1 || ended_; }, std::chrono::seconds(180))) << appTrace();
  const unsigned long summary = otherWindow(std::chrono::seconds(30));
  ASSERT_NE(summary, 0u) << appTrace();
  picture("backup-e2e-summary", summary);
  const std::string trace = appTrace();
  const std::string done = trace.substr(trace.find("received online backup completion with data"));
  EXPECT_NE(done.find("\"fileCountConsideredForEngine\":\"200\""), std::string::npos) << done.substr(0, 2000);
  EXPECT_NE(done.find("\"fileCountSuccessForEngine\":\"200\""), std::string::npos) << done.substr(0, 2000);
  EXPECT_EQ(storedTree(), expected_);
  // One start for the account and the profile, and no job left in the daemon's list.
  EXPECT_EQ(count(daemonTraces(), "Completed and removed from controller for user: " + std::string(kAccount)),
            1u)
      << daemonTraces();
  const auto jobs = platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/CurrentJobs.plist"));
  if (jobs && jobs->count(kAccount)) {
    const PlistArray* entries = jobs->at(kAccount).asArray();
    EXPECT_TRUE(!entries || entries->empty());
  }
  display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
  ASSERT_EQ(display_->xdotool({"key", "alt+c"}), 0);  // Close

  // A second run with new files, slower: paused, resumed and stopped from the panel by its shortcuts.
  standIn_.setScript("slow 1500\n");
  for (int i = 0; i < 40; ++i)
    ownedFile("tree/later/new-" + std::to_string(i) + ".txt", "new " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(ownTree());
  key("alt+b");
  ASSERT_TRUE(waitFor(
      [&] {
        return count(appTrace(),
                     "Adding Job at Client at first message received for operation OnlineBackupOp") >= 2 ||
               ended_;
      },
      std::chrono::seconds(60)))
      << appTrace();
  ASSERT_TRUE(waitFor([&] { return storedTree().size() >= 212 || ended_; }, std::chrono::seconds(120)));
  key("alt+p");
  picture("backup-e2e-second-run", window_);
  key("alt+u");  // pause
  ASSERT_TRUE(
      waitFor([&] { return appTrace().find("The online backup is paused") != std::string::npos || ended_; },
              std::chrono::seconds(30)))
      << appTrace();
  picture("backup-e2e-paused", window_);
  key("alt+u");  // resume
  ASSERT_TRUE(
      waitFor([&] { return appTrace().find("The online backup is resumed") != std::string::npos || ended_; },
              std::chrono::seconds(30)))
      << appTrace();
  key("alt+o");  // stop
  ASSERT_TRUE(waitFor([&] { return completions() >= 2 || ended_; }, std::chrono::seconds(120))) << appTrace();
  const unsigned long cancelled = otherWindow(std::chrono::seconds(30));
  ASSERT_NE(cancelled, 0u);
  picture("backup-e2e-cancelled-summary", cancelled);
  const std::string all = appTrace();
  const std::string stopped = all.substr(all.rfind("received online backup completion with data"));
  EXPECT_NE(stopped.find("Backup operation cancelled by the user."), std::string::npos)
      << stopped.substr(0, 2000);
  EXPECT_LT(storedTree().size(), 240u);

  // The Local backup tab from the Backup tab, and back.
  display_->xdotool({"windowfocus", "--sync", std::to_string(cancelled)});
  ASSERT_EQ(display_->xdotool({"key", "alt+c"}), 0);  // Close
  key("alt+k");
  picture("backup-e2e-local-tab", window_);
  key("alt+o");
  picture("backup-e2e-back-online", window_);

  // The settings tab's bandwidth view in a window of its own; closed without a change.
  key("alt+n");
  std::vector<unsigned long> bandwidth;
  ASSERT_TRUE(waitFor(
      [&] {
        bandwidth = display_->findWindowsByName("^Bandwidth throttle$");
        return !bandwidth.empty() || ended_;
      },
      std::chrono::seconds(20)));
  ASSERT_FALSE(bandwidth.empty());
  picture("backup-e2e-bandwidth-window", bandwidth.front());
  display_->xdotool({"windowfocus", "--sync", std::to_string(bandwidth.front())});
  ASSERT_EQ(display_->xdotool({"key", "Escape"}), 0);
  EXPECT_TRUE(waitFor([&] { return display_->findWindowsByName("^Bandwidth throttle$").empty(); },
                      std::chrono::seconds(20)));
  EXPECT_FALSE(ended_) << errors_;
}

// A backup whose files the profile's user cannot read, then one whose set is all excluded: each summary
// says that the backup failed, and why.
class FailedBackupSummaryEndToEnd : public BackupTabEndToEnd {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(prepareAccount());
    for (int i = 0; i < 5; ++i) ownedFile("tree/file-" + std::to_string(i) + ".txt", "text " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(ownTree());
    // The utility runs as the profile's user: three of the five it cannot read.
    for (int i = 0; i < 3; ++i) ::chmod((home() + "/tree/file-" + std::to_string(i) + ".txt").c_str(), 0);
  }

  // Backup Now, to the summary panel; its text as the application showed it.
  std::string backUpToSummary(std::size_t run, const std::string& pictureName) {
    key("alt+b");
    EXPECT_TRUE(waitFor([&] { return completions() >= run || ended_; }, std::chrono::seconds(120))) << appTrace();
    const unsigned long summary = otherWindow(std::chrono::seconds(30));
    EXPECT_NE(summary, 0u) << appTrace();
    if (summary == 0) return "";
    picture(pictureName, summary);
    display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
    display_->xdotool({"key", "alt+c"});  // Close
    const std::string trace = appTrace();
    const std::string marker = "Showing the backup summary: ";
    const auto at = trace.rfind(marker);
    return at == std::string::npos ? "" : trace.substr(at + marker.size());
  }
};

TEST_F(FailedBackupSummaryEndToEnd, TheSummarySaysTheBackupFailedAndWhy) {
  // (The application's trace, where the text is read back, spells the product's name in the older form.)
  const std::string unreadable = backUpToSummary(1, "backup-e2e-failed-summary");
  EXPECT_NE(unreadable.find("Files failed to backup: 3\n\nBackup operation failed.\n3 of 5 files could not be "
                            "backed up. First: /"),
            std::string::npos)
      << unreadable;
  EXPECT_NE(unreadable.find("/home/tree/file-"), std::string::npos) << unreadable;
  EXPECT_NE(unreadable.find(".txt (Permission denied)."), std::string::npos) << unreadable;

  // Everything in the set excluded: nothing to back up, and the summary says where to look.
  ASSERT_NO_FATAL_FAILURE(writeExclusions(true));
  const std::string excluded = backUpToSummary(2, "backup-e2e-nothing-to-back-up-summary");
  EXPECT_NE(excluded.find("Files considered for backup: 0 \n"), std::string::npos) << excluded;
  EXPECT_NE(excluded.find("Backup operation failed.\nNo file of the backup set was found to back up. Some of the "
                          "files/folders selected for backup may have been excluded from the operation."),
            std::string::npos)
      << excluded;
  EXPECT_FALSE(ended_) << errors_;
}

// The daemon dies (killed) while the application shows a backup's progress: the application notices the lost
// link, puts the tab at rest and keeps trying; a new daemon takes the link again, and Backup Now backs the
// whole set up through it.
class LostDaemonEndToEnd : public BackupTabEndToEnd {};

TEST_F(LostDaemonEndToEnd, TheApplicationTakesUpANewDaemonAfterTheOldOneDiedMidBackup) {
  key("alt+b");
  ASSERT_TRUE(waitFor([&] { return storedTree().size() >= 5 || ended_; }, std::chrono::seconds(120)))
      << daemonTraces() << appTrace();
  ASSERT_LT(storedTree().size(), 200u) << "the run ended before the daemon could be killed";
  picture("lost-daemon-mid-run", window_);

  ASSERT_EQ(::kill(daemon_, SIGKILL), 0);
  ASSERT_EQ(::waitpid(daemon_, nullptr, 0), daemon_);
  daemon_ = 0;
  EXPECT_TRUE(waitFor([&] { return appTrace().find("No link to the daemon") != std::string::npos || ended_; },
                      std::chrono::seconds(30)))
      << appTrace();
  picture("lost-daemon-at-rest", window_);
  EXPECT_FALSE(ended_) << errors_;
  EXPECT_EQ(completions(), 0u);

  // The service manager starts the daemon again; the application connects and registers by itself.
  const std::size_t connectedBefore = count(appTrace(), "Socket connected with port");
  std::filesystem::remove(dir_.file("run/velmor/ClientLinkPort.plist"));
  standIn_.setScript("");
  daemon_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
  ASSERT_GT(daemon_, 0);
  ASSERT_NE(testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist")), 0)
      << TempDir::read(dir_.file("daemon.out"));
  const std::string registered =
      std::string("PingMessage Received Registering Client For User : ") + kAccount + " Profile : " + profile_->name();
  EXPECT_TRUE(waitFor(
      [&] { return count(appTrace(), "Socket connected with port") > connectedBefore || ended_; },
      std::chrono::seconds(60)))
      << appTrace();
  ASSERT_TRUE(waitFor([&] { return count(daemonTraces(), registered) >= 2 || ended_; }, std::chrono::seconds(60)))
      << daemonTraces();

  key("alt+b");
  ASSERT_TRUE(waitFor([&] { return completions() >= 1 || ended_; }, std::chrono::seconds(180))) << appTrace();
  const unsigned long summary = otherWindow(std::chrono::seconds(30));
  ASSERT_NE(summary, 0u) << appTrace();
  picture("lost-daemon-next-summary", summary);
  EXPECT_EQ(storedTree(), expected_);
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
