/*
 * Checks the Backup tab's screen logic without any widgets: the tests call BackupTabScreen and
 * read the outcome from BackupTabState and from what the host recorded. The screen and the test
 * work on the same state object, so a test can set fields as a running backup would, or assign a
 * fresh state between steps. The host answers the screen's questions from plain fields and keeps
 * the name timer's callback, which a test calls to let a second pass.
 */
#include <gtest/gtest.h>

#include "app/backup/BackupTabScreen.h"
#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingBackupTabHost.h"

namespace velmor::app {
namespace {

using nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using test::RecordingBackupTabHost;

// The recording host with the screen's own answers: the machine folder, the disconnect state, the shared
// file of computer names, the name timer and the notices.
class ScreenHost : public RecordingBackupTabHost {
 public:
  std::string mpcName() const override { return machineFolder; }
  bool isDisconnected() const override { return disconnected; }
  std::string multiplePCStateFilePath() const override { return files.file("MultiplePCState.plist"); }
  // Keeps the tick in place of starting a timer, so a filled nameTick means the timer runs and an
  // empty one that it was stopped.
  void startNameTimer(std::function<void()> tick) override { nameTick = std::move(tick); }
  void stopNameTimer() override { nameTick = nullptr; }
  bool mappedDriveBoxHidden() const override { return boxHidden; }
  void setMiniProgressHidden(bool hidden) override { miniHidden = hidden; }
  void postMonitorLogNotice(const std::string& object, const json& userInfo) override {
    notices.push_back({object, userInfo});
  }
  std::string onlineLogStartTime() const override { return logStart; }
  void reloadOnlineSetTable() override { log("reloadSetTable"); }

  std::string machineFolder = "/My Mac";
  bool disconnected = false;
  bool boxHidden = true;
  bool miniHidden = false;
  std::string logStart;
  std::function<void()> nameTick;
  std::vector<std::pair<std::string, json>> notices;
};

class BackupTabScreenTest : public ::testing::Test {
 protected:
  ScreenHost host;
  BackupTabState state;
  BackupTabScreen screen{state, host};
};

TEST_F(BackupTabScreenTest, TheNameLineShowsTheMachineFolderAndGoesWhileTheAccountIsDisconnected) {
  host.plan = "Unlimited";
  screen.backupInitialise();
  // The label parts read in a row as "Application is configured to backup to 'My Mac' folder":
  // opLabel is mpcName() without its leading slash.
  EXPECT_EQ(state.opLabel, "My Mac");
  EXPECT_EQ(state.nameLabelBefore, "Application is configured to backup to '");
  EXPECT_EQ(state.nameLabelAfter, "' folder");
  EXPECT_TRUE(state.nameLineShown);
  EXPECT_FALSE(state.locationButtonEnabled);  // an unlimited plan keeps its folder
  // ASSERT, because calling an empty std::function throws.
  ASSERT_TRUE(host.nameTick);

  // Within a second of the disconnect the line is gone; it comes back with the connection.
  host.disconnected = true;
  host.nameTick();
  EXPECT_FALSE(state.nameLineShown);
  EXPECT_EQ(state.opLabel, "");
  host.disconnected = false;
  // The folder changes while the line is hidden, so "Office" proves that the tick asks the host
  // anew and does not bring the old text back.
  host.machineFolder = "/Office";
  host.nameTick();
  EXPECT_TRUE(state.nameLineShown);
  EXPECT_EQ(state.opLabel, "Office");

  // The progress view hides the line; once it folds away (a backup's end) the next tick brings it back.
  screen.showBackupProgress();
  host.nameTick();
  EXPECT_FALSE(state.nameLineShown);
  // Set by hand here, in place of the backup's end that folds the panel.
  state.panel.collapsed = true;
  host.nameTick();
  EXPECT_TRUE(state.nameLineShown);

  // Editing stops the refresh and shows the field with its own labels.
  screen.editBackupLocation();
  // The tick rewrites opLabel and the line, so it has to be gone while the name is being edited.
  EXPECT_FALSE(host.nameTick);
  EXPECT_TRUE(state.nameEditing);
  EXPECT_EQ(state.nameLabelBefore, "Application is configured to backup to");
  EXPECT_EQ(state.nameLabelAfter, " folder");
}

// Ann's entry starts without a folder name but with another key, and Bob's belongs to a different
// account. The save has to merge into the first and leave the second as it was.
TEST_F(BackupTabScreenTest, SavingTheNameKeepsTheAccountsOtherEntriesAndRefusesAPath) {
  const std::string file = host.multiplePCStateFilePath();
  ASSERT_TRUE(platform::PropertyList::writeFile(
      file,
      PlistValue(PlistDict{{"ann@example.com", PlistValue(PlistDict{{"LocalBackupPath", "Disk"}})},
                           {"bob@example.com", PlistValue(PlistDict{{"MultipleMacFolderName", "Bob"}})}})));
  EXPECT_TRUE(screen.saveBackupLocation("Studio"));
  const auto written = platform::PropertyList::readDictionary(file);
  ASSERT_TRUE(written);
  const PlistDict& ann = *written->at("ann@example.com").asDict();
  EXPECT_EQ(ann.at("EnableMultipleMacBackupKey").stringValue(), "1");
  EXPECT_EQ(ann.at("MultipleMacFolderName").stringValue(), "Studio");
  EXPECT_EQ(ann.at("LocalBackupPath").stringValue(), "Disk");
  EXPECT_EQ(written->at("bob@example.com").asDict()->at("MultipleMacFolderName").stringValue(), "Bob");

  // The folder name decides where the daemon stores the backup: no path gets in.
  for (const char* refused : {"../Elsewhere", "a/b", "..", ""}) {
    SCOPED_TRACE(refused);
    // Two of the names contain a slash, ".." does not and "" has no characters at all, so looking
    // for a slash would not be enough.
    EXPECT_FALSE(screen.saveBackupLocation(refused));
  }
  // Read from disk again after all four refusals: none of them may have written over "Studio".
  EXPECT_EQ(platform::PropertyList::readDictionary(file)
                ->at("ann@example.com")
                .asDict()
                ->at("MultipleMacFolderName")
                .stringValue(),
            "Studio");
}

TEST_F(BackupTabScreenTest, TheSetFileOfTheNetworkDriveStandsForTheReferenceFileBesideIt) {
  EXPECT_FALSE(screen.backupSet());  // no set saved yet
  // The folder stays and the file name is replaced: NetworkDriveBackupSet.plist is recorded as
  // backupReferenceFile.plist beside it. The path of BackupSet.plist further down is recorded
  // unchanged.
  screen.BackupSetSavedAtPath("/home/ann/.local/share/velmor/ann/NetworkDriveBackupSet.plist");
  EXPECT_EQ(state.mBackupSetFilePath, "/home/ann/.local/share/velmor/ann/backupReferenceFile.plist");
  EXPECT_TRUE(host.called("reloadSetTable"));
  screen.BackupSetSavedAtPath("/home/ann/.local/share/velmor/ann/BackupSet.plist");
  EXPECT_EQ(state.mBackupSetFilePath, "/home/ann/.local/share/velmor/ann/BackupSet.plist");
  EXPECT_EQ(screen.backupSet(), host.onlineSet);
}

TEST_F(BackupTabScreenTest, TheLogNoticeNamesTheLogOfTheOperationItReports) {
  struct Case {
    const char* name;
    std::string backupSession, cleanupSession, operation;
    std::optional<std::string> logFilePath, logfile;
  };
  const std::string backup = "/home/ann/SessionLogs/Backup/06-15-2026-14-03-22";
  const std::string cleanup = "/home/ann/SessionLogs/Cleanup/06-16-2026-09-00-01";
  // logfile is the date at the front of the session's last path part: "06-15-2026-14-03-22" gives
  // its first three pieces, "06-15-2026". "06-15" has two pieces, so the key is left out while
  // logFilePath stays. With both sessions set, the operation picks: "Delete" takes the cleanup's.
  const std::vector<Case> cases = {
      {"a backup's retry", backup, "", "Backup", backup, "06-15-2026"},
      {"the cleanup's deletion after a backup", backup, cleanup, "Delete", cleanup, "06-16-2026"},
      {"the cleanup alone", "", cleanup, "Delete", cleanup, "06-16-2026"},
      {"a name of fewer parts", "/logs/06-15", "", "Backup", "/logs/06-15", std::nullopt},
      {"no session at all", "", "", "Delete", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.mBackupSessionFilePath = c.backupSession;
    state.mTotalFileCount = 12;
    screen.setArchiveCleanupSessionFilePath(c.cleanupSession);
    const json info = screen.logNotificationUserInfo(c.operation, "Retry", "06/15/2026 02:13:40 pm", "");
    EXPECT_EQ(info.value("opType", ""), c.operation);
    EXPECT_EQ(info.value("Status", ""), "Retry");
    EXPECT_EQ(info.value("TotalFileCount", ""), "12");
    EXPECT_EQ(info.value("SyncFileCount", ""), "0");
    EXPECT_EQ(info.value("StartTime", ""), "06/15/2026 02:13:40 pm");
    EXPECT_EQ(info.value("username", ""), "ann@example.com");
    // A missing key turns into nullopt, which value() with its "" default could not tell from an
    // empty text.
    EXPECT_EQ(
        info.contains("logFilePath") ? std::optional(info["logFilePath"].get<std::string>()) : std::nullopt,
        c.logFilePath);
    EXPECT_EQ(info.contains("logfile") ? std::optional(info["logfile"].get<std::string>()) : std::nullopt,
              c.logfile);
    EXPECT_FALSE(info.contains("duration"));  // the online log has no start time
  }

  // With a start time in the online log the duration key appears. The two times passed are 65
  // seconds apart, but the key's presence is all that is checked.
  host.logStart = "06/15/2026 02:00:00 pm";
  screen.postLogNotification("Delete", "DeleteOperationDidRetry", "Retry", "06/15/2026 02:00:00 pm",
                             "06/15/2026 02:01:05 pm");
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(host.notices[0].first, "DeleteOperationDidRetry");
  EXPECT_TRUE(host.notices[0].second.contains("duration"));
}

TEST_F(BackupTabScreenTest, TheProgressViewShowsTheMiniProgressOnlyForAFoldedNetworkDriveBox) {
  struct Case {
    const char* name;
    bool networkDrive;
    std::optional<PlistDict> layout;
    bool boxHidden;
    bool miniShown;
  };
  const PlistDict folded{{"IsExpanded", "NO"}, {"IsMappedDriveSelectedForBackup", "NO"}};
  // Each other row differs from the folded network drive row in one input, so each of the four
  // conditions, and the layout file itself, is shown to be needed.
  const std::vector<Case> cases = {
      {"online backup", false, folded, true, false},
      {"network drive, folded box", true, folded, true, true},
      {"network drive, expanded", true,
       PlistDict{{"IsExpanded", "YES"}, {"IsMappedDriveSelectedForBackup", "NO"}}, true, false},
      {"network drive, drive chosen", true,
       PlistDict{{"IsExpanded", "NO"}, {"IsMappedDriveSelectedForBackup", "YES"}}, true, false},
      {"network drive, box shown", true, folded, false, false},
      {"network drive, no layout file", true, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = host.expandCollapseFilePath();
    // The file outlives a pass, so it is removed first; the row without a layout must find none.
    std::filesystem::remove(file);
    if (c.layout) {
      ASSERT_TRUE(platform::PropertyList::writeFile(file, PlistValue(*c.layout)));
    }
    state = BackupTabState{};
    state.isNetworkDriveBackup = c.networkDrive;
    host.boxHidden = c.boxHidden;
    // If showProgressView left the value alone, the check below would fail in every row.
    host.miniHidden = !c.miniShown;  // the opposite of what is expected
    screen.showProgressView();
    EXPECT_EQ(!host.miniHidden, c.miniShown);
    EXPECT_FALSE(state.nameLineShown);
    EXPECT_FALSE(state.locationButtonEnabled);
    EXPECT_FALSE(state.bandwidthButtonEnabled || state.excludeButtonEnabled || state.settingsButtonEnabled ||
                 state.reportButtonEnabled);
  }
}

TEST_F(BackupTabScreenTest, TheCircularProgressOpensTheProgressViewAndItsCollapseReturnsToTheSet) {
  screen.backupInitialise();
  state.mBackupRunning = true;
  screen.customProgressBtnAction();
  EXPECT_TRUE(state.isCustomBtnTap);
  EXPECT_FALSE(state.panel.collapsed);
  EXPECT_TRUE(state.progressBoxShown);
  EXPECT_FALSE(state.nameLineShown);

  // Back to the set view while the backup runs: the name line, the tab's buttons, not the name's edit.
  screen.toggleProgressView(true);
  EXPECT_TRUE(state.panel.collapsed);
  EXPECT_FALSE(state.progressBoxShown);
  EXPECT_TRUE(state.nameLineShown);
  EXPECT_EQ(state.opLabel, "My Mac");
  EXPECT_FALSE(state.locationButtonEnabled);
  EXPECT_TRUE(state.bandwidthButtonEnabled && state.excludeButtonEnabled && state.settingsButtonEnabled &&
              state.reportButtonEnabled);
  EXPECT_FALSE(host.miniHidden);

  // A network-drive backup's progress goes to that set's box.
  state = BackupTabState{};
  // The fresh state clears mBackupRunning, so the network drive's flag alone decides which box
  // opens.
  state.isNetworkDriveBackupRunning = true;
  screen.toggleProgressView(false);
  EXPECT_TRUE(state.mappedDriveProgressBoxShown);
  EXPECT_FALSE(state.progressBoxShown);

  // The scan's line comes back with the end of the circular progress unless an online backup is shown.
  state = BackupTabState{};
  state.isBackupsetEnumerationInProgress = true;
  // The line is hidden and the ring stands at 40, as in a backup that just ended during a scan.
  // With no online backup running the call clears the ring and gives the line back; the second
  // call, with mBackupRunning set, leaves it hidden.
  state.statusLineShown = false;
  state.onlineCircularShown = true;
  state.onlineCircularValue = 40;
  screen.hideCircularProgress();
  EXPECT_TRUE(state.statusLineShown);
  EXPECT_FALSE(state.onlineCircularShown);
  EXPECT_EQ(state.onlineCircularValue, 0);
  state.statusLineShown = false;
  state.mBackupRunning = true;
  screen.hideCircularProgress();
  EXPECT_FALSE(state.statusLineShown);
}

}  // namespace
}  // namespace velmor::app
