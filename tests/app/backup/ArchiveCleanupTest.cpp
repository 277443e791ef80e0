/*
 * Runs the archive cleanup from its window to its log against a recording host, which keeps the
 * messages, alerts, windows, deletes and log lines for the checks. A run goes through onSync,
 * which opens the window, continueSync, which asks the daemon,
 * fetchFilesAndDisplayForArchiveCleanup, which merges and checks the lists, and sync, which starts
 * the delete; the deleteDid calls then report its progress. The lists travel as text files in the
 * host's folder, one path per line. Older accounts skip the daemon, and their list is ready once
 * continueSync returns.
 */
#include "app/backup/ArchiveCleanup.h"
#include "app/backup/BackupViewController.h"

#include <sys/stat.h>

#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingArchiveCleanupHost.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using testsupport::TempDir;
using Names = std::vector<std::string>;
using Window = ArchiveCleanupHost::Window;
using RecordingHost = test::RecordingArchiveCleanupHost;

class ArchiveCleanupTest : public ::testing::Test {
 protected:
  std::string list(const std::string& key) const { return host.listFilePath(key); }
  // Writes to the key's name plus .txt in the host's folder; the tests count on listFilePath
  // naming that same file.
  void writeList(const std::string& key, const std::string& text) const { host.dir.write(key + ".txt", text); }
  // Cleanup Now up to the daemon's "FetchComplete" with these daemon lists.
  void runToList(const std::string& considered, const std::string& deleted) {
    // True selects the run that asks the daemon. With false, continueSync builds the list itself
    // from the old database's rows.
    host.storage = true;
    cleanup.onSync();
    cleanup.continueSync(false);
    writeList("ArchiveCleanupFileList", considered);
    writeList("ArchiveCleanupNewDBDeletedFileList", deleted);
    cleanup.fetchFilesAndDisplayForArchiveCleanup();
  }

  RecordingHost host;
  // Declared after the host it is built on, so it is also destroyed before it.
  ArchiveCleanup cleanup{host};
};

TEST_F(ArchiveCleanupTest, OpeningTheWindowsFollowsTheRunningBackups) {
  struct Case {
    const char* name;
    bool emptySet, running, networkDrive, scheduled, selective;
    const char* alert;  // empty: the window opens
  };
  // A running backup blocks both windows, except that one to a network drive lets the cleanup
  // window open. An empty set blocks only the cleanup window, since a selective run brings its own
  // items.
  const std::vector<Case> cases = {
      {"at rest", false, false, false, false, false, ""},
      {"empty set", true, false, false, false, false, "Unable to proceed as your backup set is empty"},
      {"selective needs no set", true, false, false, false, true, ""},
      {"online backup", false, true, false, false, false, "Backup is underway. Try later."},
      {"network-drive backup: the cleanup window opens", false, true, true, false, false, ""},
      {"network-drive backup: no selective window", false, true, true, false, true, "Backup is underway. Try later."},
      {"scheduled online backup", false, false, false, true, false, "Backup is underway. Try later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost fresh;
    // Keeps the host's own set unless the case asks for an empty one.
    fresh.set = c.emptySet ? std::map<std::string, bool>{} : fresh.set;
    fresh.running = c.running;
    fresh.networkDrive = c.networkDrive;
    fresh.scheduled = c.scheduled;
    ArchiveCleanup run(fresh);
    if (c.selective) run.selectiveCleanup({{"/home/ann/Documents", true}});
    else run.onSync();
    const std::string alert = c.alert;
    EXPECT_EQ(fresh.alerts, alert.empty() ? Names{} : Names{alert});
    EXPECT_EQ(fresh.visible.size(), alert.empty() ? 1u : 0u);
    // Only the cleanup window opened beside a network-drive backup makes this call; the selective
    // one is refused there.
    EXPECT_EQ(fresh.called("mappedDrive 0"), alert.empty() && c.networkDrive && !c.selective);
  }
  // An open window comes to the front instead.
  cleanup.onSync();
  cleanup.onSync();
  EXPECT_TRUE(host.called("front cleanup"));
}

TEST_F(ArchiveCleanupTest, CleanupNowAsksTheDaemonOnceAndALateAnswerChangesNothing) {
  // Work meant for the main thread waits until runHeld. The second continueSync therefore arrives
  // before the first one's work has run, and still only one message may go out.
  host.holdMain = true;
  cleanup.onSync();
  cleanup.continueSync(false);
  cleanup.continueSync(false);
  host.runHeld();
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], (nlohmann::json{{"type", "ArchiveCleanup"},
                                          {"data", {{"Profile", "ann"}, {"UserName", "ann@example.com"}, {"state", "start"}}}}));
  EXPECT_TRUE(cleanup.isArchiveCleanupRunning());

  // The daemon's error closes the windows and ends the run; its late "FetchComplete" builds nothing.
  cleanup.daemonReportedError();
  EXPECT_FALSE(cleanup.isArchiveCleanupRunning());
  EXPECT_TRUE(host.visible.empty());
  // Gives the late answer a list it could show; without one, the check below would pass for the
  // wrong reason.
  writeList("ArchiveCleanupNewDBDeletedFileList", "/MyMac/a\n");
  cleanup.fetchFilesAndDisplayForArchiveCleanup();
  host.runHeld();
  EXPECT_FALSE(host.called("show deleteList"));

  // The selective request names the items exactly as chosen.
  host.holdMain = false;
  cleanup.selectiveCleanup({{"/home/ann/Documents", true}, {"/", true}});
  cleanup.continueSync(true);
  // The items come in path order, "/" first although it was given second, with neither the machine
  // folder nor a closing slash added.
  EXPECT_EQ(host.sent.back()["data"]["selectiveCleanup"], (nlohmann::json{"/", "/home/ann/Documents"}));
}

TEST_F(ArchiveCleanupTest, TheMergedListIsShownReadOnlyAndItsSourcesGo) {
  host.oldLists = {{"ArchiveCleanupOldDBTotalFileList", "/MyMac/old1\n/MyMac/shared\n"},
                   {"ArchiveCleanupOldDBDeletedFileList", "/MyMac/old1\n"}};
  // Lists of an earlier run are not taken for the old database's.
  writeList("ArchiveCleanupOldDbThumbnailList", "/MyMac/stale.jpg\n");
  writeList("CleanupPlist", "/stale\n");
  // Four considered, two to delete: 50 %, allowed under a limit of 50.
  ArchiveCleanupSettings::save(host.settingsFilePath(), "ann@example.com", {false, 30, 5, 50});
  // Paths named by both databases count once. Considered: old1 and shared from the old list, new1
  // and new2 from the new one, which makes 4. To delete: old1, named in both, and new1, which
  // makes 2. The old database's paths come first in the shown list.
  runToList("/MyMac/shared\n/MyMac/new1\n/MyMac/new2\n", "/MyMac/new1\n/MyMac/old1\n");
  EXPECT_EQ(host.listText, "/MyMac/old1\n/MyMac/new1\n");
  // The stale thumbnail list written above would have led to this merged one, so its absence shows
  // the leftover was ignored.
  EXPECT_FALSE(TempDir::exists(list("ArchiveCleanupTotalThumbnailList")));
  EXPECT_TRUE(host.called("show deleteList"));
  // The old database is asked once per item of the set: a folder goes with a closing slash, a file
  // without.
  EXPECT_TRUE(host.called("oldLists /MyMac/home/ann/Documents/"));
  EXPECT_TRUE(host.called("oldLists /MyMac/home/ann/notes.txt"));
  struct stat info {};
  ASSERT_EQ(::stat(list("CleanupPlist").c_str(), &info), 0);
  // No write bit for anyone: what was shown to the user is what a later sync deletes.
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  for (const char* gone : {"ArchiveCleanupFileList", "ArchiveCleanupOldDBTotalFileList", "ArchiveCleanupTotalFilesList",
                           "ArchiveCleanupNewDBDeletedFileList"})
    EXPECT_FALSE(TempDir::exists(list(gone))) << gone;
  // Closing the list window removes the delete list.
  cleanup.windowWillClose(Window::deleteList);
  EXPECT_FALSE(TempDir::exists(list("CleanupPlist")));
}

TEST_F(ArchiveCleanupTest, TheSafetyLimitRefusesTooLargeOrBrokenLists) {
  struct Case {
    const char* name;
    std::string considered, deleted;
    const char* alert;  // empty: the list is shown
  };
  const std::string four = "/a\n/b\n/c\n/d\n";
  // No settings are saved here, so the default limit of 25 % applies. One of four is exactly 25 %
  // and passes; two of four is 50 % and is refused. One of none has no share to compare and is
  // refused as well.
  const std::vector<Case> cases = {
      {"share equal to the limit", four, "/a\n", ""},
      {"one above", four, "/a\n/b\n",
       "\n\nTotal files in your backup set: 4\nTotal files listed for deletion: 2"},
      {"nothing considered", "", "/a\n", "\n\nTotal files in your backup set: 0\nTotal files listed for deletion: 1"},
      {"nothing to delete", four, "", "modal: There are no items to delete."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost fresh;
    ArchiveCleanup run(fresh);
    fresh.dir.write("ArchiveCleanupFileList.txt", c.considered);
    fresh.dir.write("ArchiveCleanupNewDBDeletedFileList.txt", c.deleted);
    run.onSync();
    run.continueSync(false);
    run.fetchFilesAndDisplayForArchiveCleanup();
    const std::string alert = c.alert;
    EXPECT_EQ(fresh.called("show deleteList"), alert.empty());
    if (!alert.empty()) {
      ASSERT_EQ(fresh.alerts.size(), 1u);
      // Only the end of the alert is compared, so its opening words may change without breaking
      // the test.
      EXPECT_TRUE(fresh.alerts[0].ends_with(alert));
      EXPECT_FALSE(run.isArchiveCleanupRunning());
    }
  }
}

TEST_F(ArchiveCleanupTest, DeletingLogsOnlyWhatTheServerConfirmed) {
  host.dedup = true;
  // One of four is 25 %, just within the default limit, so the list is accepted without saving
  // settings first.
  runToList("/dev1/home/a\n/dev1/home/b\n/dev1/home/c\n/dev1/home/d\n", "/dev1/home/a\n");
  cleanup.sync();
  EXPECT_EQ(host.deleted, Names{"/dev1/home/a"});
  EXPECT_TRUE(host.called("startDelete  1"));  // a dedup account deletes with no machine folder
  EXPECT_EQ(host.sessionFile, host.dir.file("logs") + "/Archive Cleanup/06-15-2026-14-03-22");
  EXPECT_EQ(host.sessionLines, (Names{"Velmor Version: 1.0", "Username: ann@example.com\n",
                                      "Start Time: 06-15-2026-14-03-22\n"}));

  cleanup.deleteDidStart();
  cleanup.deleteDidReceivePath("/dev1/home/a");
  cleanup.deleteDidReceiveErrors("/dev1/home/b: permission denied");
  // Only the path the server confirmed is queued, in its full server form, while the log line
  // drops the /dev1 device folder. The path that came with the error reaches neither.
  EXPECT_EQ(host.queued, Names{"/dev1/home/a"});
  EXPECT_EQ(host.onlineLines, Names{"Deleted [06-15-2026-14-03-22] File: /home/a"});
  EXPECT_TRUE(host.called("notify DeleteOperationDidReceiveError Error"));

  // The list that ran goes to the daemon as a copy in the list folder, where the daemon takes its reports
  // (the delete's own folder goes when it ends); a list that cannot be read sends nothing.
  host.console = "loginwindow";
  const std::string ran = host.dir.write("run/file_0.txt", "/dev1/home/a\n");
  cleanup.deleteFilesFromCleanupTablesForFilePath(ran);
  // The number after the key keeps this copy apart from other reports; the first of the run gets
  // 1.
  const std::string report = list(std::string(ArchiveCleanup::kDeletedReportKey) + "-1");
  EXPECT_EQ(host.sent.back()["data"],
            (nlohmann::json{{"Profile", "ann"}, {"UserName", "ann@example.com"}, {"state", "deleted"}, {"filePath", report}}));
  EXPECT_EQ(TempDir::read(report), "/dev1/home/a\n");
  struct stat facts {};
  ASSERT_EQ(::stat(report.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  // Taken before the call with the missing list, so that any extra message shows.
  const std::size_t sent = host.sent.size();
  cleanup.deleteFilesFromCleanupTablesForFilePath(host.dir.file("run/gone.txt"));
  EXPECT_EQ(host.sent.size(), sent);

  cleanup.deleteDidFinishSuccessfully();
  EXPECT_FALSE(cleanup.isArchiveCleanupRunning());
  EXPECT_FALSE(TempDir::exists(list("CleanupPlist")));
  // Looks at the last three lines only, as the confirmed path and the error may have added lines
  // before them.
  const Names tail(host.sessionLines.end() - 3, host.sessionLines.end());
  EXPECT_EQ(tail, (Names{"\nEnd Time: 06-15-2026-14-03-22", "\nDeleted successfully", std::string(50, '-') + "\n"}));
  EXPECT_TRUE(host.called("status Success"));
  EXPECT_TRUE(host.called("summary Archive Cleanup 1"));
}

TEST_F(ArchiveCleanupTest, WithoutASessionLogsFolderTheDeleteRunsAndNoLogIsMadeBelowTheRoot) {
  host.dedup = true;
  // The log's path is this folder followed by "/Archive Cleanup/" and the time, so an empty folder
  // would lead to the top of the file system.
  host.logsFolder = "";
  runToList("/dev1/home/a\n/dev1/home/b\n", "/dev1/home/a\n");
  cleanup.sync();
  EXPECT_EQ(host.deleted, Names{"/dev1/home/a"});
  EXPECT_EQ(host.sessionFile, "");
  EXPECT_FALSE(TempDir::exists("/Archive Cleanup"));
}

TEST_F(ArchiveCleanupTest, DeleteFailuresSignOutOrLogAndWarn) {
  struct Case {
    const char* error;
    const char* call;  // what follows besides the reset
    bool logged;
  };
  // The first two errors end in a sign-out and leave no log. An empty error causes neither a
  // sign-out nor a log. The encryption error is logged as a failure and also raises its own alert.
  for (const Case& c : {Case{"The account has been cancelled", "signOut cancelled", false},
                        Case{"Invalid device id", "signOut adopted", false}, Case{"", "", false},
                        Case{"encryption verification failed", "encryptionAlert", true}}) {
    SCOPED_TRACE(c.error);
    RecordingHost fresh;
    ArchiveCleanup run(fresh);
    run.deleteDidFailWithError(c.error);
    if (*c.call) {
      EXPECT_TRUE(fresh.called(c.call));
    }
    EXPECT_EQ(fresh.called("status Failure"), c.logged);
    // No delete was started on this host, so any session line comes from the failure itself.
    EXPECT_EQ(!fresh.sessionLines.empty(), c.logged);
  }
}

TEST_F(ArchiveCleanupTest, OlderAccountsListWhatTheOldDatabaseHoldsAndThisComputerLost) {
  host.storage = false;
  const std::string home = host.dir.path() + "/home";
  host.dir.write("home/kept.txt", "x");
  host.set = {{home, true}};
  // Rows are stored under the machine folder plus the set's folder with a closing slash. Of the
  // two, kept.txt is on disk and gone.txt is not, so one of two is listed.
  host.oldRows["/MyMac" + home + "/"] = {"/MyMac" + home + "/kept.txt", "/MyMac" + home + "/gone.txt"};
  // One of two is 50 %, above the default limit of 25, so the limit is raised to let the list
  // through.
  ArchiveCleanupSettings::save(host.settingsFilePath(), "ann@example.com", {false, 30, 5, 50});
  cleanup.onSync();
  cleanup.continueSync(false);
  // The whole list was made on this computer, and nothing went to the daemon.
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(host.listText, "/MyMac" + home + "/gone.txt");
  cleanup.sync();
  EXPECT_EQ(host.deleted, Names{"/MyMac" + home + "/gone.txt"});
  // The last figure is 0 here, where the dedup account's call has 1.
  EXPECT_TRUE(host.called("startDelete  0"));
}

TEST_F(ArchiveCleanupTest, SettingsAreStoredAndOnlyThePeriodicOnesReachTheConsole) {
  cleanup.onSync();
  EXPECT_EQ(ArchiveCleanupSettings::load(host.settingsFilePath(), "ann@example.com"), CleanupSettings{});
  EXPECT_TRUE(TempDir::exists(host.settingsFilePath()));  // the defaults are stored
  cleanup.automaticSync(true);
  cleanup.numberOfDaysDidChange(12);
  cleanup.percentageDidChange(40);
  // The count covers opening the window and all three changes, so it also fails when a change that
  // should stay local is reported.
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "details archivecleanup"), 2);
  // The 5 is the default of the one number no call here touched; every change is stored at once,
  // without a separate save.
  EXPECT_EQ(ArchiveCleanupSettings::load(host.settingsFilePath(), "ann@example.com"), (CleanupSettings{true, 12, 5, 40}));
  EXPECT_TRUE(host.settingsShown.details);

  platform::PropertyList::writeFile(host.lockDetailsFilePath(), platform::PlistValue(platform::PlistDict{{"arch_cleanup", true}}));
  cleanup.updatePeriodicCleanupLock();
  EXPECT_TRUE(host.settingsShown.lock);
  // Automatic cleanup is still on, yet the lock file alone disables the details once the lock is
  // read again.
  EXPECT_FALSE(host.settingsShown.details);
}

// The shell reaches the cleanup through the Backup tab's controller: "FetchComplete" only while a run is on.
TEST_F(ArchiveCleanupTest, TheBackupTabForwardsTheDaemonsAnswers) {
  // Makes a cleanup of its own on the fixture's host, so the fixture's own cleanup object stays
  // idle in this test.
  BackupViewController tab;
  tab.fetchFilesAndDisplayForArchiveCleanup();  // no host yet: nothing happens
  tab.setArchiveCleanupHost(&host);
  tab.onSync();
  tab.archiveCleanup()->continueSync(false);
  EXPECT_TRUE(tab.isArchiveCleanupRunning());
  // One path of four to delete stays at the default limit of 25 %, so the list window opens.
  writeList("ArchiveCleanupFileList", "/a\n/b\n/c\n/d\n");
  writeList("ArchiveCleanupNewDBDeletedFileList", "/a\n");
  tab.fetchFilesAndDisplayForArchiveCleanup();
  EXPECT_TRUE(host.called("show deleteList"));

  // The selective window opens even though the tab's first run has not ended.
  tab.SelArchieveCleanup({{"/home/ann/notes.txt", false}});
  EXPECT_TRUE(host.visible.count(Window::selective));
  // Clearing the running flag and closing the window are two separate calls, and the checks below
  // cover one each.
  tab.setIsArchiveCleanupRunning(false);
  tab.orderOutFirstWindow();
  EXPECT_FALSE(tab.isArchiveCleanupRunning());
  EXPECT_FALSE(host.visible.count(Window::selective));
}

}  // namespace
}  // namespace velmor::app
