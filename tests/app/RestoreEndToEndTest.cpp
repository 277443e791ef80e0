// The Restore tab of the real VelmorApp, driven from outside as a person would, against the real
// VelmorDaemon: the signed-in account's files are listed through the storage-utility stand-in, a folder
// and a file are ticked, Restore passes the account service's trusted-device check, the daemon restores
// through the stand-in while the window follows its progress, and the summary is shown; every restored
// file equals the stored one. Needs root (the daemon and the throwaway user), Xvfb and xdotool; skipped
// otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DistributedNotificationCenter.h"
#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/ConnectProxyStandIn.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistValue;

class RestoreEndToEnd : public testsupport::SignedInAppSession {
 protected:
  // The account holds a folder with a sub-folder and a file at its root; both programs run the stand-in;
  // the application lists through it (the utility's own listing is on).
  void beforeDaemonStarts() override {
    if (untrusted_) {
      auto account = testsupport::storageAccount(kAccount, kPassword);
      account.trustedDevice = false;
      service_.addAccount(kAccount, account);
    }
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}));
    const std::string cluFile = home() + "/.config/velmor/RunCLUCommand.plist";
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues(
        {{"ExecuterPathZTS", testsupport::StandInUtility::program()}, {"RunCLUCommand", cluFile}}, true));
    ASSERT_TRUE(platform::PropertyList::writeFile(cluFile, PlistValue(platform::PlistDict{{"shouldRunCLUCommand", 1}})));
    for (const auto& [path, text] : stored_) {
      const std::string file = standIn_.stored(kAccount, path);
      fs::create_directories(fs::path(file).parent_path());
      std::ofstream(file, std::ios::binary) << text;
    }
    // An empty script for now, named to both programs; the restore's runs are slowed later.
    standIn_.setScript("");
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ASSERT_NO_FATAL_FAILURE(signInOnLocalHostWithDefaultKey());
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + home() + "/.config'").c_str()), 0);
  }

  void click(int x, int y) {
    ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x),
                                 std::to_string(y), "click", "1"}),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }

  // The regular files below a folder by their path inside it, and what they hold.
  static std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
      if (entry.is_regular_file()) found[entry.path().lexically_relative(folder).string()] =
          testsupport::TempDir::read(entry.path());
    return found;
  }

  // The main window at a fixed place and size (so the rows and buttons are where the layout puts them),
  // its Restore tab shown and the account's top listed through the stand-in.
  void showListedRestoreTab() {
    ASSERT_EQ(display_->xdotool({"windowmove", "--sync", std::to_string(window_), "0", "0"}), 0);
    ASSERT_EQ(display_->xdotool({"windowsize", "--sync", std::to_string(window_), "1100", "650"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    click(60, 131);  // the tab list's Restore row
    ASSERT_TRUE(waitFor([&] { return calls().find("--auth-list2") != std::string::npos; }, std::chrono::seconds(30)))
        << calls() << appTrace() << errors_;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  // Waits for a question beside the main window, shows it in the named picture (none: no picture) and
  // answers it with its default button, Yes.
  void answerYes(const std::string& shotName) {
    unsigned long question = 0;
    ASSERT_TRUE(waitFor(
        [&] {
          for (unsigned long window : display_->findWindowsByName("^Velmor$"))
            if (window != window_) question = window;
          return question != 0 || ended_;
        },
        std::chrono::seconds(60)))
        << appTrace() << errors_;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!shotName.empty()) shot(shotName, question);
    display_->xdotool({"windowfocus", "--sync", std::to_string(question)});
    display_->xdotool({"key", "Return"});
  }
  void shot(const std::string& name, unsigned long window = 0) {
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window ? window : window_, error).empty()) << error;
  }
  // How many of the stand-in's runs carried the argument.
  int runsWith(const std::string& argument) const {
    int n = 0;
    const std::string all = calls();
    for (auto at = all.find(argument); at != std::string::npos; at = all.find(argument, at + 1)) ++n;
    return n;
  }

  // The stand-in's runs, one a line, for a failure's message.
  std::string calls() const {
    std::string lines;
    for (int n = 1; n <= standIn_.callCount(); ++n) {
      const auto call = standIn_.call(n);
      if (!call) continue;
      lines += std::to_string(call->uid.value_or(0)) + ":";
      for (const auto& argument : call->arguments) lines += " " + argument;
      lines += "\n";
    }
    return lines;
  }

  // Ticks docs/ and top.txt in the listed tree and presses Restore, the restore's runs slowed.
  void tickAndRestore() {
    // The root is listed through the stand-in: docs/, top.txt, zeta.txt.
    ASSERT_NO_FATAL_FAILURE(showListedRestoreTab());
    click(311, 120);  // the folder's check box
    click(311, 138);  // top.txt's
    shot("restore-e2e-ticked");
    standIn_.setScript("slow 1200\n");
    click(1041, 620);  // Restore
  }
  // Waits for the summary window; 0 when none came.
  unsigned long summaryWindow() {
    std::vector<unsigned long> summary;
    waitFor(
        [&] {
          summary = display_->findWindowsByName("^Restore Summary$");
          return !summary.empty() || ended_;
        },
        std::chrono::seconds(90));
    return summary.empty() ? 0 : summary.front();
  }
  std::map<std::string, std::string> expectedFiles() const {
    return {{"docs/a.txt", "alpha"}, {"docs/sub/b.bin", std::string("\0\1bravo", 7)}, {"top.txt", "the top file"}};
  }

  bool untrusted_ = false;
  testsupport::StandInUtility standIn_;
  const std::map<std::string, std::string> stored_{{"/docs/a.txt", "alpha"},
                                                   {"/docs/sub/b.bin", std::string("\0\1bravo", 7)},
                                                   {"/top.txt", "the top file"},
                                                   {"/zeta.txt", "left on the server"}};
};

TEST_F(RestoreEndToEnd, TickedItemsComeBackThroughTheDaemonAndTheSummaryIsShown) {
  std::string error;
  ASSERT_NO_FATAL_FAILURE(tickAndRestore());
  // Each file of the restore waits a while at the stand-in, so the window shows the restore under way.
  EXPECT_TRUE(waitFor([&] { return daemonTraces().find("Restore") != std::string::npos; }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(display_->screenshot("restore-e2e-under-way", window_, error).empty()) << error;

  const unsigned long summary = summaryWindow();
  ASSERT_NE(summary, 0u) << calls() << appTrace() << daemonTraces() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(display_->screenshot("restore-e2e-summary", summary, error).empty()) << error;
  // Close, the summary's default button, takes it away.
  display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
  display_->xdotool({"key", "Return"});
  EXPECT_TRUE(waitFor([&] { return display_->findWindowsByName("^Restore Summary$").empty(); },
                      std::chrono::seconds(60)));
  EXPECT_FALSE(display_->screenshot("restore-e2e-window-after", window_, error).empty()) << error;

  // The service was asked once whether this computer is trusted; it is.
  EXPECT_EQ(service_.trustRequests(), std::vector<std::string>{"check/ip"});
  EXPECT_EQ(filesBelow(home() + "/Velmor Restore"), expectedFiles()) << daemonTraces();
  EXPECT_FALSE(ended_) << errors_;
}

TEST_F(RestoreEndToEnd, ARestoreWhoseUtilityStopsAtOnceEndsWithASummarySayingItFailedAndWhy) {
  ASSERT_NO_FATAL_FAILURE(showListedRestoreTab());
  click(311, 138);  // top.txt's check box
  click(311, 156);  // zeta.txt's
  // Each run of the utility ends before its first file, with status 12 and no error text.
  standIn_.setScript("output-after 0 connection closed\nexit 12\n");
  click(1041, 620);  // Restore
  const unsigned long summary = summaryWindow();
  ASSERT_NE(summary, 0u) << calls() << appTrace() << daemonTraces() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shot("restore-e2e-failed-summary", summary);
  const std::string trace = appTrace();
  const auto at = trace.rfind("Showing the restore summary: ");
  ASSERT_NE(at, std::string::npos) << trace;
  const std::string shown = trace.substr(at);
  EXPECT_NE(shown.find("Files failed to restore: 2\n\nRestore operation failed.\n2 of 2 files could not be restored. "
                       "First: /"),
            std::string::npos)
      << shown.substr(0, 1000);
  EXPECT_NE(shown.find("(The storage utility stopped with exit status 12 before it reached the file)."),
            std::string::npos)
      << shown.substr(0, 1000);
  EXPECT_TRUE(filesBelow(home() + "/Velmor Restore").empty());
  EXPECT_FALSE(ended_) << errors_;
}

// The person opens a folder, ticks a file in it, presses Delete and answers Yes: the stand-in holds the file
// in the account's trash, its node leaves the tree, and the daemon hears of the deleted path.
TEST_F(RestoreEndToEnd, ATickedFileDeletedGoesToTheTrashAndTheDaemonHearsOfIt) {
  std::string error;
  ASSERT_NO_FATAL_FAILURE(showListedRestoreTab());
  // docs/ opens: sub/ and a.txt are listed below it.
  click(338, 120);
  auto listings = [&] {
    std::size_t n = 0;
    const std::string all = calls();
    for (auto at = all.find("--auth-list2"); at != std::string::npos; at = all.find("--auth-list2", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return listings() >= 2; }, std::chrono::seconds(30))) << calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  click(311, 156);  // a.txt's check box
  EXPECT_FALSE(display_->screenshot("restore-e2e-delete-ticked", window_, error).empty()) << error;
  click(753, 75);   // Delete
  ASSERT_NO_FATAL_FAILURE(answerYes("restore-e2e-delete-question"));

  ASSERT_TRUE(waitFor([&] { return fs::exists(standIn_.trashed(kAccount, "/docs/a.txt")); }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  EXPECT_FALSE(fs::exists(standIn_.stored(kAccount, "/docs/a.txt")));
  EXPECT_TRUE(fs::exists(standIn_.stored(kAccount, "/top.txt")));
  EXPECT_TRUE(waitFor([&] { return daemonTraces().find("DeleteFilesFromDB Received") != std::string::npos; },
                      std::chrono::seconds(60)))
      << daemonTraces() << "\n--- app:\n" << appTrace();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(display_->screenshot("restore-e2e-deleted", window_, error).empty()) << error;
  EXPECT_FALSE(ended_) << errors_;
}

// The stand-in holds two versions of docs/a.txt. The person opens the folder's context menu, chooses
// Restore Versions > 2nd Most Recent and answers Yes: the daemon restores the folder as it was one version
// back, the earlier text of a.txt beside the one version of sub/b.bin.
class FolderVersionRestoreEndToEnd : public RestoreEndToEnd {
 protected:
  void beforeDaemonStarts() override {
    for (const auto& [n, text] : std::vector<std::pair<int, std::string>>{{1, kEarlier}, {2, "alpha"}}) {
      const std::string file = standIn_.version(kAccount, "/docs/a.txt", n);
      fs::create_directories(fs::path(file).parent_path());
      std::ofstream(file, std::ios::binary) << text;
    }
    RestoreEndToEnd::beforeDaemonStarts();
  }
  void key(const std::string& name) {
    display_->xdotool({"key", name});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  static constexpr const char* kEarlier = "alpha, as first stored";
  // Refresh, Get Folder Size, Search, then Restore Versions: the enabled rows above it for a folder.
  static constexpr int kDownsToVersions = 4;
};

TEST_F(FolderVersionRestoreEndToEnd, TheFoldersEarlierVersionFromTheMenuComesBack) {
  std::string error;
  ASSERT_NO_FATAL_FAILURE(showListedRestoreTab());
  // The folder's row, by the right button: the tree's menu.
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "390", "120", "click", "3"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  for (int n = 0; n < kDownsToVersions; ++n) key("Down");
  key("Right");  // Restore Versions opens on Most Recent
  key("Down");   // 2nd Most Recent
  EXPECT_FALSE(display_->screenshot("restore-e2e-folder-version-menu", 0, error).empty()) << error;
  key("Return");

  ASSERT_NO_FATAL_FAILURE(answerYes("restore-e2e-folder-version-question"));

  const unsigned long summary = summaryWindow();
  ASSERT_NE(summary, 0u) << calls() << appTrace() << daemonTraces() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(display_->screenshot("restore-e2e-folder-version-summary", summary, error).empty()) << error;
  EXPECT_EQ(filesBelow(home() + "/Velmor Restore"),
            (std::map<std::string, std::string>{{"docs/a.txt", kEarlier}, {"docs/sub/b.bin", std::string("\0\1bravo", 7)}}))
      << calls() << daemonTraces();
  EXPECT_EQ(service_.trustRequests(), std::vector<std::string>{"check/ip"});
  EXPECT_FALSE(ended_) << errors_;
}

// On a computer the service does not trust yet, Restore opens the code window; the code the service
// mailed, typed there, lets the restore go on.
class UntrustedRestoreEndToEnd : public RestoreEndToEnd {
 protected:
  UntrustedRestoreEndToEnd() { untrusted_ = true; }
};

TEST_F(UntrustedRestoreEndToEnd, TheMailedCodeTypedInTheCodeWindowLetsTheRestoreGoOn) {
  std::string error;
  ASSERT_NO_FATAL_FAILURE(tickAndRestore());
  std::vector<unsigned long> codeWindow;
  ASSERT_TRUE(waitFor(
      [&] {
        codeWindow = display_->findWindowsByName("^Trusted device$");
        return !codeWindow.empty() || ended_;
      },
      std::chrono::seconds(30)))
      << appTrace() << errors_;
  ASSERT_FALSE(codeWindow.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(display_->screenshot("restore-e2e-code-window", codeWindow.front(), error).empty()) << error;
  // Nothing is restored while the code is asked for.
  EXPECT_TRUE(filesBelow(home() + "/Velmor Restore").empty());

  const std::string code = service_.issuedCode(kAccount);
  ASSERT_FALSE(code.empty());
  display_->xdotool({"windowfocus", "--sync", std::to_string(codeWindow.front())});
  ASSERT_EQ(display_->xdotool({"type", "--delay", "60", code}), 0);
  display_->xdotool({"key", "Return"});

  ASSERT_NE(summaryWindow(), 0u) << appTrace() << daemonTraces() << errors_;
  EXPECT_TRUE(service_.deviceTrusted(kAccount));
  EXPECT_EQ(service_.trustRequests(), (std::vector<std::string>{"check/ip", "send/otp", "verify/otp"}));
  EXPECT_EQ(filesBelow(home() + "/Velmor Restore"), expectedFiles()) << daemonTraces();
  EXPECT_FALSE(ended_) << errors_;
}

// An ordinary storage-service account: the Restore tab's Trash button opens the trash view, which lists what
// the account's trash holds through the stand-in. One ticked file is put back where it was; another is
// deleted for good and leaves the stand-in's trash.
class TrashViewEndToEnd : public RestoreEndToEnd {
 protected:
  TrashViewEndToEnd() { sharedSessionBus_ = true; }
  void beforeDaemonStarts() override {
    for (const auto& [path, text] : trashedFiles_) {
      const std::string file = standIn_.trashed(kAccount, path);
      fs::create_directories(fs::path(file).parent_path());
      std::ofstream(file, std::ios::binary) << text;
    }
    RestoreEndToEnd::beforeDaemonStarts();
  }
  const std::map<std::string, std::string> trashedFiles_{{"/back.txt", "put me back"}, {"/gone.txt", "delete me"}};
};

TEST_F(TrashViewEndToEnd, ATrashedFileIsPutBackAndAnotherDeletedForGood) {
  std::string error;
  std::mutex noticesMutex;
  std::vector<std::string> notices;  // the put back's statuses, as the monitor's log view hears them
  platform::DistributedNotificationCenter listener(platform::DistributedNotificationCenter::Bus::session,
                                                   bus_.address());
  ASSERT_NE(listener.observe("logNotification",
                             [&](const platform::DistributedNotificationCenter::Notification& notice) {
                               std::lock_guard lock(noticesMutex);
                               const auto status = notice.userInfo.find("Status");
                               notices.push_back(status == notice.userInfo.end() ? "" : status->second.stringValue());
                             }),
            0u);
  ASSERT_NO_FATAL_FAILURE(showListedRestoreTab());
  click(925, 75);  // Trash
  ASSERT_TRUE(waitFor([&] { return runsWith("--trash") >= 1; }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(display_->screenshot("trash-e2e-listed", window_, error).empty()) << error;

  // back.txt ticked, Put Back: it is where it was on the stand-in and the trash lists gone.txt alone.
  click(312, 127);
  click(938, 600);  // Put Back
  ASSERT_TRUE(waitFor([&] { return fs::exists(standIn_.stored(kAccount, "/back.txt")); }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  EXPECT_EQ(testsupport::TempDir::read(standIn_.stored(kAccount, "/back.txt")), "put me back");
  EXPECT_FALSE(fs::exists(standIn_.trashed(kAccount, "/back.txt")));
  ASSERT_TRUE(waitFor([&] { return runsWith("--trash") >= 2; }, std::chrono::seconds(30))) << calls() << appTrace();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(display_->screenshot("trash-e2e-put-back", window_, error).empty()) << error;

  // gone.txt, now the first row, ticked, Delete Forever, Yes: it leaves the trash and is not put back.
  click(312, 127);
  click(1033, 600);  // Delete Forever
  ASSERT_NO_FATAL_FAILURE(answerYes("trash-e2e-delete-question"));
  ASSERT_TRUE(waitFor([&] { return !fs::exists(standIn_.trashed(kAccount, "/gone.txt")); }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  EXPECT_FALSE(fs::exists(standIn_.stored(kAccount, "/gone.txt")));
  EXPECT_TRUE(fs::exists(standIn_.stored(kAccount, "/back.txt")));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(display_->screenshot("trash-e2e-deleted", window_, error).empty()) << error;
  // Each of the two operations sent its session log up, and left it and its day-index record.
  EXPECT_TRUE(waitFor([&] { return runsWith("--backup-log") >= 2; }, std::chrono::seconds(30))) << calls();
  const std::string putBacks = filesInFolderNamed("PutBack");
  const std::string deletes = filesInFolderNamed("Delete");
  const std::string index = filesInFolderNamed("LOGXML");
  EXPECT_NE(putBacks.find("Moved file /back.txt"), std::string::npos) << putBacks;
  EXPECT_NE(deletes.find("File: /gone.txt"), std::string::npos) << deletes;
  for (const char* folder : {"/PutBack/", "/Delete/"}) EXPECT_NE(index.find(folder), std::string::npos) << index;
  // The put back's notices: under way, then done.
  EXPECT_TRUE(waitFor(
      [&] {
        std::lock_guard lock(noticesMutex);
        return notices.size() >= 2;
      },
      std::chrono::seconds(10)));
  {
    std::lock_guard lock(noticesMutex);
    EXPECT_EQ(notices, (std::vector<std::string>{"Inprogress", "Success"}));
  }
  EXPECT_FALSE(ended_) << errors_;
}

// A new-database storage-service account: the Trash button opens the tree trash, listed folder by folder
// through the stand-in. A ticked file is put back; Empty Trash, Yes, empties the stand-in's trash.
class TreeTrashEndToEnd : public TrashViewEndToEnd {
 protected:
  void beforeDaemonStarts() override {
    TrashViewEndToEnd::beforeDaemonStarts();
    // The third run asks for the database's kind: the new one.
    standIn_.setScript("3: output <item message=\"SUCCESS\" desc=\"new db\"/>\n");
  }
};

TEST_F(TreeTrashEndToEnd, ATrashedFileIsPutBackAndEmptyTrashEmptiesTheRest) {
  std::string error;
  ASSERT_NO_FATAL_FAILURE(showListedRestoreTab());
  click(925, 75);  // Trash
  ASSERT_TRUE(waitFor([&] { return runsWith("--trash") >= 1; }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(display_->screenshot("tree-trash-e2e-listed", window_, error).empty()) << error;

  // back.txt ticked, Put Back: it is where it was on the stand-in, gone.txt still in the trash.
  click(333, 119);
  click(952, 620);  // Put Back
  ASSERT_TRUE(waitFor([&] { return fs::exists(standIn_.stored(kAccount, "/back.txt")); }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  EXPECT_EQ(testsupport::TempDir::read(standIn_.stored(kAccount, "/back.txt")), "put me back");
  EXPECT_FALSE(fs::exists(standIn_.trashed(kAccount, "/back.txt")));
  EXPECT_TRUE(fs::exists(standIn_.trashed(kAccount, "/gone.txt")));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(display_->screenshot("tree-trash-e2e-put-back", window_, error).empty()) << error;

  click(1040, 620);  // Empty Trash
  ASSERT_NO_FATAL_FAILURE(answerYes("tree-trash-e2e-empty-question"));
  ASSERT_TRUE(waitFor([&] { return !fs::exists(standIn_.trashed(kAccount, "/gone.txt")); }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  EXPECT_TRUE(fs::exists(standIn_.stored(kAccount, "/back.txt")));
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_FALSE(display_->screenshot("tree-trash-e2e-emptied", window_, error).empty()) << error;
  EXPECT_TRUE(waitFor([&] { return runsWith("--backup-log") >= 2; }, std::chrono::seconds(30))) << calls();
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace

namespace {

// Run A, a storage-service account of the new database form, with the application on a session bus the
// test listens on. The person searches a file by typing its name into the search field, ticks the result
// and restores it, following the progress in the search view; deletes a file in the Restore tab; finds it
// in the tree trash and puts it back; deletes it again and empties the trash. Every operation leaves its
// session log and its day-index record, and the put back its notice for the monitor's log view. The person
// has a proxy set (a CONNECT proxy of the test's): every run of the utility the application makes is given it.
class NewDatabaseAccountEndToEnd : public RestoreEndToEnd {
 protected:
  NewDatabaseAccountEndToEnd() { sharedSessionBus_ = true; }
  void beforeDaemonStarts() override {
    const std::string proxyFile = home() + "/.config/velmor/Proxy-setting.plist";
    fs::create_directories(fs::path(proxyFile).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        proxyFile,
        PlistValue(platform::PlistDict{{"ProxyEnable", PlistValue(std::int64_t{1})},
                                       {"ProxyAddress", "127.0.0.1"},
                                       {"ProxyPort", std::to_string(proxy_.port())},
                                       {"ProxyAuthEnable", PlistValue(std::int64_t{0})}}),
        0600));
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues({{"ProxySetting", proxyFile}}, true));
    // The application's check of a proxy: the service's stand-in, pinned to the stand-in's authority,
    // answers through the proxy.
    const std::string settingsFile = dir_.file("etc/velmor/settings.plist");
    auto machine = platform::PropertyList::readDictionary(settingsFile);
    ASSERT_TRUE(machine);
    std::string pingHost = service_.base();
    pingHost.erase(0, pingHost.find("//") + 2);
    (*machine)["PingHost"] = pingHost;
    (*machine)["PinnedRootCertificate"] = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
    ASSERT_TRUE(platform::PropertyList::writeFile(settingsFile, PlistValue(*machine), 0644));
    // Two files, so that the ticked one is not the whole folder.
    const std::string file = standIn_.stored(kAccount, kFile);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << kText;
    std::ofstream(standIn_.stored(kAccount, "/Atlas/g.txt"), std::ios::binary) << "stays";
    // The trash holds another file of the folder, so that the one ticked there is not the whole folder.
    const std::string trashed = standIn_.trashed(kAccount, "/Atlas/old.txt");
    fs::create_directories(fs::path(trashed).parent_path());
    std::ofstream(trashed, std::ios::binary) << "trashed long ago";
    RestoreEndToEnd::beforeDaemonStarts();
    // The third run asks for the database's kind: the new one.
    standIn_.setScript("3: output <item message=\"SUCCESS\" desc=\"new db\"/>\n");
  }
  // Atlas/f.txt, below the first folder of the account's (a storage account's paths start with the
  // computer's folder), opened and ticked in the listed Restore tab, Delete, Yes: it reaches the stand-in's
  // trash.
  void deleteTheFile() {
    const int listings = runsWith("--auth-list2");
    click(338, 120);  // Atlas opens
    ASSERT_TRUE(waitFor([&] { return runsWith("--auth-list2") > listings; }, std::chrono::seconds(30))) << calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    click(311, 138);  // f.txt
    shot("new-db-e2e-delete-ticked");
    click(753, 75);  // Delete
    ASSERT_NO_FATAL_FAILURE(answerYes({}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(standIn_.trashed(kAccount, kFile)); }, std::chrono::seconds(30)))
        << calls() << appTrace() << errors_;
  }
  // The application's runs of one kind that went without the person's proxy, one a line.
  std::string runsWithoutTheProxy(const std::string& kind) const {
    const std::string proxy = "--proxy=:@127.0.0.1:" + std::to_string(proxy_.port());
    std::string without;
    for (int n = 1; n <= standIn_.callCount(); ++n) {
      const auto call = standIn_.call(n);
      if (!call) continue;
      const auto& arguments = call->arguments;
      if (std::find(arguments.begin(), arguments.end(), kind) == arguments.end()) continue;
      if (std::find(arguments.begin(), arguments.end(), proxy) != arguments.end()) continue;
      for (const auto& argument : arguments) without += argument + " ";
      without += "\n";
    }
    return without;
  }
  static constexpr const char* kFile = "/Atlas/f.txt";
  static constexpr const char* kText = "kept in the first folder";
  testsupport::ConnectProxyStandIn proxy_;
};

TEST_F(NewDatabaseAccountEndToEnd, SearchRestoreDeletePutBackAndEmptyTrashEachLeaveTheirRecords) {
  std::mutex noticesMutex;
  std::vector<platform::PlistDict> notices;
  platform::DistributedNotificationCenter listener(platform::DistributedNotificationCenter::Bus::session,
                                                   bus_.address());
  ASSERT_NE(listener.observe("logNotification",
                             [&](const platform::DistributedNotificationCenter::Notification& notice) {
                               std::lock_guard lock(noticesMutex);
                               notices.push_back(notice.userInfo);
                             }),
            0u);
  ASSERT_NO_FATAL_FAILURE(showListedRestoreTab());

  // The search field: the file's name typed, Return; the search view lists it.
  click(800, 38);
  display_->xdotool({"key", "ctrl+a"});
  ASSERT_EQ(display_->xdotool({"type", "--delay", "60", "zeta"}), 0);
  display_->xdotool({"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return runsWith("--search") >= 1; }, std::chrono::seconds(30))) << calls() << appTrace();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  shot("search-e2e-results");
  // Ticked and restored, each file slowed at the stand-in: the progress shows in the search view.
  click(313, 127);
  standIn_.setScript("slow 1500\n");
  click(869, 600);  // Restore
  EXPECT_TRUE(waitFor([&] { return daemonTraces().find("Restore") != std::string::npos; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  shot("search-e2e-restore-progress");
  ASSERT_TRUE(waitFor([&] { return fs::exists(home() + "/Velmor Restore/zeta.txt"); }, std::chrono::seconds(90)))
      << calls() << appTrace() << daemonTraces() << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(testsupport::TempDir::read(home() + "/Velmor Restore/zeta.txt"), "left on the server");
  standIn_.setScript("");
  // The summary comes up over the window; Close takes it away.
  const unsigned long summary = summaryWindow();
  ASSERT_NE(summary, 0u) << appTrace() << errors_;
  display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
  display_->xdotool({"key", "Return"});
  EXPECT_TRUE(waitFor([&] { return display_->findWindowsByName("^Restore Summary$").empty(); },
                      std::chrono::seconds(10)));
  display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});

  // Back to the Restore tab: the file ticked, Delete, Yes; the daemon hears of it.
  click(342, 75);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_NO_FATAL_FAILURE(deleteTheFile());
  EXPECT_FALSE(fs::exists(standIn_.stored(kAccount, kFile)));
  EXPECT_TRUE(waitFor([&] { return daemonTraces().find("DeleteFilesFromDB Received") != std::string::npos; },
                      std::chrono::seconds(20)))
      << testsupport::TempDir::read(dir_.file("daemon.out")) << "\n--- app errors:\n" << errors_;
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  shot("new-db-e2e-deleted");

  // The tree trash lists it; ticked, Put Back: it is stored again and, after Refresh, in the tree.
  const int trashListings = runsWith("--trash");
  click(925, 75);  // Trash
  ASSERT_TRUE(waitFor([&] { return runsWith("--trash") > trashListings; }, std::chrono::seconds(30)))
      << calls() << appTrace();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  shot("new-db-e2e-tree-trash");
  // The folder opened by its arrow; its file ticked.
  const int folderListings = runsWith("--trash");
  click(313, 120);
  ASSERT_TRUE(waitFor([&] { return runsWith("--trash") > folderListings; }, std::chrono::seconds(30))) << calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  click(353, 136);  // its check box, indented below the folder
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  shot("new-db-e2e-tree-trash-ticked");
  click(952, 620);  // Put Back
  ASSERT_TRUE(waitFor([&] { return fs::exists(standIn_.stored(kAccount, kFile)); }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  EXPECT_EQ(testsupport::TempDir::read(standIn_.stored(kAccount, kFile)), kText);
  EXPECT_FALSE(fs::exists(standIn_.trashed(kAccount, kFile)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  click(342, 75);  // Back: the Restore tab
  const int listings = runsWith("--auth-list2");
  click(668, 75);  // Refresh
  ASSERT_TRUE(waitFor([&] { return runsWith("--auth-list2") > listings; }, std::chrono::seconds(30))) << calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  shot("new-db-e2e-put-back-refreshed");

  // Deleted again; the trash emptied: it is listed again, holding nothing, and the stand-in's trash is empty.
  ASSERT_NO_FATAL_FAILURE(deleteTheFile());
  click(925, 75);  // Trash
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int emptiedListings = runsWith("--trash");
  click(1040, 620);  // Empty Trash
  ASSERT_NO_FATAL_FAILURE(answerYes("new-db-e2e-empty-question"));
  ASSERT_TRUE(waitFor([&] { return !fs::exists(standIn_.trashed(kAccount, kFile)); }, std::chrono::seconds(30)))
      << calls() << appTrace() << errors_;
  ASSERT_TRUE(waitFor([&] { return runsWith("--trash") > emptiedListings; }, std::chrono::seconds(30))) << calls();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  shot("new-db-e2e-emptied");
  std::error_code error;
  const fs::path trashFolder = fs::path(standIn_.trashed(kAccount, "/top.txt")).parent_path();
  std::size_t left = 0;
  for (const auto& entry : fs::recursive_directory_iterator(trashFolder, error))
    if (entry.is_regular_file()) ++left;
  EXPECT_EQ(left, 0u);

  // The records: each operation's session log, and the day's index naming each of them.
  ASSERT_TRUE(waitFor([&] { return runsWith("--backup-log") >= 4; }, std::chrono::seconds(30))) << calls();
  const std::string deletes = filesInFolderNamed("Delete");
  const std::string putBacks = filesInFolderNamed("PutBack");
  const std::string index = filesInFolderNamed("LOGXML");
  EXPECT_NE(deletes.find("Delete Operation"), std::string::npos) << deletes;
  EXPECT_NE(deletes.find("Emptied Trash successfully"), std::string::npos) << deletes;
  // The moved path as the tree names it: less its leading "/".
  EXPECT_NE(putBacks.find(std::string("Moved file ") + (kFile + 1)), std::string::npos) << putBacks;
  for (const char* folder : {"/Delete/", "/PutBack/"}) EXPECT_NE(index.find(folder), std::string::npos) << index;
  // Two deletes and an empty trash under Delete, one put back under PutBack.
  std::size_t deleteEntries = 0;
  for (auto at = index.find("/Delete/"); at != std::string::npos; at = index.find("/Delete/", at + 1)) ++deleteEntries;
  EXPECT_EQ(deleteEntries, 3u) << index;
  // The put back's notices: in progress, then its success.
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard lock(noticesMutex);
        return notices.size() >= 2;
      },
      std::chrono::seconds(10)));
  {
    std::lock_guard lock(noticesMutex);
    EXPECT_EQ(notices.front().at("Status").stringValue(), "Inprogress");
    EXPECT_EQ(notices.back().at("Status").stringValue(), "Success");
    EXPECT_EQ(notices.back().at(platform::DistributedNotificationCenter::kObjectKey).stringValue(),
              "PutbackOperationDidFail");
  }
  // The listing, the search, the deletes, the put back and the emptied trash each went the person's way.
  for (const char* kind : {"--auth-list2", "--search", "--delete-items", "--moveto-original", "--empty-trash"}) {
    EXPECT_GE(runsWith(kind), 1) << kind << "\n" << calls();
    EXPECT_EQ(runsWithoutTheProxy(kind), "") << kind;
  }
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
