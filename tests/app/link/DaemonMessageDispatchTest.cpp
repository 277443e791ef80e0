#include "app/link/DaemonMessageDispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingScreens.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::DaemonMessageFields;
using nlohmann::json;
using Log = std::vector<std::string>;

DaemonMessageFields fieldsOf(const json& values) {
  DaemonMessageFields fields;
  for (const auto& value : values) fields.values.push_back(value);
  return fields;
}

class DispatchTest : public ::testing::Test {
 protected:
  void receive(const json& values) { dispatch.didReceiveIPCMessage(fieldsOf(values)); }
  void remote(const json& data) { receive(json::array({"RemoteManage", data})); }

  testsupport::CallLog log;
  testsupport::RecordingScreens screens{log};
  testsupport::RecordingMainController host{log};
  velmor::app::CoreOperations operations{host, screens.screens(), nullptr};
  velmor::app::DaemonMessageDispatch dispatch{host, screens.screens(), operations};
};

struct Row {
  const char* name;
  const char* message;  // the positional fields as a JSON array
  bool dedup;
  Log calls;
};

class DispatchRows : public DispatchTest, public ::testing::WithParamInterface<Row> {};

TEST_P(DispatchRows, CallsTheScreensOfTheRow) {
  host.dedup = GetParam().dedup;
  receive(json::parse(GetParam().message));
  EXPECT_EQ(log, GetParam().calls);
}

const char* kAccount = "ann@example.com";

INSTANTIATE_TEST_SUITE_P(
    Table, DispatchRows,
    ::testing::Values(
        Row{"RecreationDone", R"(["ArchiveCleanupDBRecreationComplete",{"isSuccessFull":true}])", false,
            {"main.ArchiveCleanupDBRecreationComplete(YES)"}},
        Row{"RecreationFailed", R"(["ArchiveCleanupDBRecreationComplete",{"isSuccessFull":false}])", false,
            {"main.ArchiveCleanupDBRecreationComplete(NO)"}},
        Row{"OnlineFileCount", R"(["UpdateFileCount",{"backuptype":"Online","fileSize":"12"}])", false,
            {R"(backupSet.updateFileCount({"backuptype":"Online","fileSize":"12"}))"}},
        Row{"LocalFileCountAlone", R"(["UpdateFileCount",{"backuptype":"Local","fileSize":"12"}])", false, {}},
        Row{"DeleteActionClosesTheSetWindow", R"(["UpdateFileCount",{"deleteAction":"1"}])", false,
            {"backup.closeBackupsetWindow"}},
        Row{"EnumDisplayFile", R"(["enumDisplayFile",[{"f":"a"},{"deleteAction":"1"}]])", false,
            {R"(backup.showEnumerationProgressWithDetails({"f":"a"},YES))", "backup.closeBackupsetWindow"}},
        Row{"TimerDetails", R"(["updateTimerDetails",{"t":1}])", false, {R"(backup.updateTimerDetails({"t":1}))"}},
        Row{"ScanStart", R"(["scanningStatus",{"backuptype":"Online","state":"start"}])", false,
            {"backup.setIsBackupsetEnumerationInProgress(YES)", "backup.showEnumerationProgressWithDetails(none,YES)",
             "backupSet.startScanning(Scanning...)", "exclude.loadTableViews"}},
        Row{"ScanStartOnDedup", R"(["scanningStatus",{"backuptype":"Online","state":"start"}])", true,
            {"backup.setIsBackupsetEnumerationInProgress(YES)", "backup.showEnumerationProgressWithDetails(none,YES)",
             "backupSet.startScanning(Scanning...)", "backupSet.checkForFileCountAndSize", "exclude.loadTableViews"}},
        Row{"ScanStop", R"(["scanningStatus",{"backuptype":"Online","state":"stop"}])", false,
            {"backup.setIsBackupsetEnumerationInProgress(NO)", "backupSet.stopScanning",
             "backup.showEnumerationProgressWithDetails(none,NO)", "exclude.loadTableViews"}},
        Row{"ScanDbCleaning", R"(["scanningStatus",{"backuptype":"Online","state":"dbCleaning"}])", false,
            {"backup.setInitializingDBStatus", "exclude.loadTableViews"}},
        Row{"ScanOfALocalSetChangesNothing", R"(["scanningStatus",{"backuptype":"Local","state":"start"}])", false,
            {}},
        Row{"RefreshView", R"(["refreshView",""])", false,
            {"backupTree.refreshLocalView", "backupTree.loadDataFromDisk", "backupSet.readBackupSetFromFile",
             "backup.setIsBackupsetEnumerationInProgress(YES)", "backup.showEnumerationProgressWithDetails(none,YES)"}},
        Row{"IncorrectKey", R"(["IncorrectEncryptionKey",""])", false, {"main.ShowAlertForEncryptionVerification"}},
        Row{"AdoptedOwnAccount", R"(["logoutOnAdopt",{"UserName":"ann@example.com"}])", false,
            {"login.DisconnectAccount", "login.resetLoginWindowIfComputerIsAdopted"}},
        Row{"AdoptedOtherAccount", R"(["logoutOnAdopt",{"UserName":"bob@example.com"}])", false, {}},
        Row{"InvalidDevice", R"(["InvalidDeviceId",""])", false,
            {"restore.checkForDevicesAndSHowAdoptWindowIsLoginTime(NO)"}},
        Row{"BackupWillRestart", R"(["BackupWillRestart",""])", false, {"main.showAlertForBackupUnderway"}},
        Row{"ArchiveCleanupError", R"(["archiveCleanup",{"state":"Error"}])", false,
            {"backup.setIsArchiveCleanupRunning(NO)", "backup.orderOutFirstWindow"}},
        Row{"FetchCompleteWithoutACleanup", R"(["archiveCleanup",{"state":"FetchComplete"}])", false, {}},
        Row{"FetchStart", R"(["archiveCleanup",{"state":"FetchStart"}])", false, {}},
        Row{"VersionWillStart",
            R"(["versionRestore",{},"s","ann@example.com","versionWillStart","/home/ann/out"])", false,
            {R"(restore.willStartVersionRestore("/home/ann/out"))"}},
        Row{"VersionDidFinish",
            R"(["versionRestore",{},"s","ann@example.com","versionDidFinish","/home/ann/out","ann"])", false,
            {R"(restore.didFinishVersionRestore("/home/ann/out","ann"))"}},
        Row{"VersionDownloaded", R"(["versionRestore",{},"s","ann@example.com","versionDidDownloadLatest"])", false,
            {"restore.didDownloadLatestVersionForFile"}},
        Row{"VersionCancelled", R"(["versionRestore",{},"s","ann@example.com","VersiondidCancel"])", false,
            {"restore.versionRestoreDidCancel"}},
        Row{"VersionOfAnotherAccount", R"(["versionRestore",{},"s","bob@example.com","VersiondidCancel"])", false, {}},
        Row{"ProgressOfAnotherAccount", R"(["Progress",{},"s","bob@example.com","IntBackup"])", false, {}},
        Row{"ProgressOfAnUnknownKind", R"(["Progress",{},"s","ann@example.com","Other"])", false, {}},
        Row{"SchedulerCommand", R"(["RemoteManage",{"ChannelType":"Scheduler"}])", false,
            {"scheduler.setSchedulerUIOnSelectionChange", "scheduler.lockSchedulerDetails"}},
        Row{"StartStopCommand", R"(["RemoteManage",{"ChannelType":"StartStop"}])", false,
            {"scheduler.setIsDirtyWindow(NO)", "settings.setIsDirtyWindow(NO)", "login.showLoginAsDiffUserButton",
             "login.blockProfile"}},
        Row{"LocksOfAllTabs", R"(["RemoteManage",{"ChannelType":"UpdateLockDetails","tabType":"AllTabs"}])", false,
            {"scheduler.lockSchedulerDetails", "settings.lockDetails", "exclude.lockExcludeDetails",
             "backup.updatePeriodicCleanupLock"}},
        Row{"LocksOfTheScheduler", R"(["RemoteManage",{"ChannelType":"UpdateLockDetails","tabType":"sch"}])", false,
            {"scheduler.lockSchedulerDetails"}},
        Row{"LocksOfTheSettings", R"(["RemoteManage",{"ChannelType":"UpdateLockDetails","tabType":"set"}])", false,
            {"settings.lockDetails"}},
        Row{"LocksOfTheExclusions", R"(["RemoteManage",{"ChannelType":"UpdateLockDetails","tabType":"exc"}])", false,
            {"exclude.lockExcludeDetails"}},
        Row{"LocksOfThePeriodicCleanup",
            R"(["RemoteManage",{"ChannelType":"UpdateLockDetails","tabType":"periodic_Cleanup"}])", false,
            {"backup.updatePeriodicCleanupLock"}},
        Row{"LocksOfTheBackupTabChangeNothing",
            R"(["RemoteManage",{"ChannelType":"UpdateLockDetails","tabType":"bck"}])", false, {}},
        Row{"OnlineSetCommand", R"(["RemoteManage",{"ChannelType":"OnlineBackupSet"}])", false,
            {"backupTree.refreshLocalView", "backupTree.remoteLoadDataFromDisk", "backupTree.reloadData",
             "backupSet.readBackupSetFromFile", "backupSet.reloadBackupsetView"}},
        Row{"PropagatedOnlineSetOnDedup", R"(["RemoteManage",{"PropChannelType":"OnlineBackupSet"}])", true,
            {"backupTree.refreshLocalView", "backupTree.remoteLoadDataFromDisk", "backupTree.reloadData",
             "backupSet.readBackupSetFromFile", "backupSet.reloadBackupsetView", "networkTree.refreshLocalView",
             "container.setMainUI"}},
        Row{"UnknownChannel", R"(["RemoteManage",{"ChannelType":"Nothing"}])", false, {}},
        Row{"UnknownType", R"(["SomethingElse",{"a":1}])", false, {}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, AFetchedArchiveCleanupIsShownOnlyWhileOneRuns) {
  screens.backup.BackupViewController::setIsArchiveCleanupRunning(true);
  receive(json::parse(R"(["archiveCleanup",{"state":"FetchComplete"}])"));
  EXPECT_EQ(log, (Log{"backup.fetchFilesAndDisplayForArchiveCleanup"}));
}

TEST_F(DispatchTest, TheFirstOlderProgressOfAKindPreparesTheScreenAndLaterOnesDoNot) {
  const json first = json::parse(R"(["Progress",{"p":1},"Running","ann@example.com","IntBackup"])");
  receive(first);
  EXPECT_EQ(log, (Log{"backup.setProgressValueWithJobType(IntBackup)", "backup.setMInteractiveOperation(YES)",
                      "backup.setMOtherClient(YES)", R"(backup.didreceiveProgressMessage([{"p":1},"Running"]))"}));
  log.clear();
  receive(first);
  EXPECT_EQ(log, (Log{R"(backup.didreceiveProgressMessage([{"p":1},"Running"]))"}));
}

TEST_F(DispatchTest, OlderProgressKindsPrepareTheirScreens) {
  struct Kind {
    std::string kind;
    Log calls;
  };
  const std::vector<Kind> kinds = {
      {"IntRestore",
       {"restore.setIsTrashTreeViewRestoreRunning(YES)", "tabs.setMIsTrashTreeViewRestoreProgress(YES)",
        "restore.setMOtherClient(YES)", "restore.setMIsLocalDiskRestore(NO)", "restore.setIsInteractive(YES)",
        "restoreSet.updateRestoreSet", R"(restore.didreceiveProgressMessage([{"isDedupTrashRestore":true},"s"]))"}},
      {"SchOnlineBackup",
       {"main.launchMonitor", "backup.setProgressValueWithJobType(SchOnlineBackup)",
        "backup.setMInteractiveOperation(NO)", "backup.setMOtherClient(YES)",
        R"(backup.didreceiveProgressMessage([{"isDedupTrashRestore":true},"s"]))"}},
      {"SchLocalBackup",
       {"local.setProgressValueWithJobType(SchLocalBackup)", "local.setMInteractiveOperation(NO)",
        "local.setMOtherClient(YES)", R"(local.didreceiveProgressMessage([{"isDedupTrashRestore":true},"s"]))"}},
      {"IntLocalRestore",
       {"restore.setMOtherClient(YES)", "restore.setMIsLocalDiskRestore(YES)", "restore.setIsInteractive(YES)",
        "restoreSet.updateRestoreSet", R"(restore.didreceiveProgressMessage([{"isDedupTrashRestore":true},"s"]))"}},
      {"SchRestore",
       {"tabs.setTrashSearchInProgress(NO)", "tabs.setSearchInProgress(NO)", "restore.setMOtherClient(YES)",
        "restore.setMIsLocalDiskRestore(NO)", "restore.setIsInteractive(NO)",
        R"(restore.didreceiveProgressMessage([{"isDedupTrashRestore":true},"s"]))"}},
  };
  for (const Kind& k : kinds) {
    log.clear();
    receive(json::array({"Progress", {{"isDedupTrashRestore", true}}, "s", kAccount, k.kind}));
    EXPECT_EQ(log, k.calls) << k.kind;
  }
  EXPECT_EQ(operations.currentProcess().size(), kinds.size());
}

TEST_F(DispatchTest, TheRestoreScreenSelectsTheDeviceOfTheCommandOrTheFirstOne) {
  host.dedup = true;
  screens.restore.devices = {"d0", "d1", "d2"};
  remote({{"ChannelType", "RefreshRestoreTreeView"}, {"device_id", "d2"}, {"nick_name", "Mac"}});
  EXPECT_EQ(log, (Log{"restore.setMRestoreDeviceId(d2)", "restore.setMRestoreNickName(Mac)",
                      "restore.setOnlineSelectedIndex(2)", "restore.refresh"}));
  log.clear();
  remote({{"ChannelType", "RefreshRestoreTreeView"}, {"device_id", "unknown"}, {"nick_name", "Old"}});
  EXPECT_EQ(log, (Log{"restore.setMRestoreDeviceId(unknown)", "restore.setMRestoreNickName(Old)",
                      "restore.setOnlineSelectedIndex(0)", "restore.refresh"}));
  log.clear();
  host.dedup = false;
  remote({{"ChannelType", "RefreshRestoreTreeView"}, {"device_id", "d1"}});
  EXPECT_EQ(log, (Log{"restore.refresh"}));
}

TEST_F(DispatchTest, ALossOfTheLinkForgetsTheJobsAndResetsOnlyTheScreensThatRun) {
  operations.addToCurrentProcess("OnlineBackupOp");
  screens.backup.setMBackupRunning(true);
  host.dedup = true;
  host.enumerationDone = true;
  dispatch.daemonLinkWasLost();
  EXPECT_TRUE(operations.currentProcess().empty());
  EXPECT_EQ(log, (Log{"settings.setMpcNameTextEnabled(YES)", "backup.resetView",
                      "backup.setTotalBackupSize(Total: 0 Files / 0.00 bytes             )",
                      "backup.updateTimerDetails(none)", "backup.hideFileNameDisplayForEnum"}));
}

// --- The files the daemon writes for the web console ---

class DispatchFilesTest : public DispatchTest {
 protected:
  void SetUp() override {
    host.home = dir.path();
    host.remoteFolder = dir.file("remote");
    host.files[19] = dir.file("set.plist");
    host.files[21] = dir.file("local.plist");
    host.files[22] = dir.file("local.tmp.plist");
    host.files[24] = dir.file("mpc.plist");
  }
  static platform::PlistValue list(std::vector<std::string> items) {
    platform::PlistArray array;
    for (auto& item : items) array.emplace_back(item);
    return platform::PlistValue(std::move(array));
  }
  std::optional<platform::PlistValue> read(int id) { return platform::PropertyList::readFile(host.files[id]); }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
};

TEST_F(DispatchFilesTest, AConsoleSetReplacesTheLocalSetOnlyWhenItReadsAsAList) {
  ASSERT_TRUE(platform::PropertyList::writeFile(host.files[21], list({"/home/ann/Documents"})));
  // No temporary set: the local set stays as it was.
  remote({{"ChannelType", "LocalBackupSet"}});
  EXPECT_EQ(read(21), list({"/home/ann/Documents"}));
  // A temporary file that is no list: kept as well.
  dir.write("local.tmp.plist", "not a property list");
  remote({{"PropChannelType", "LocalBackupSet"}});
  EXPECT_EQ(read(21), list({"/home/ann/Documents"}));
  // A list: it takes the set's place, and the propagated form sizes the set now in place.
  ASSERT_TRUE(platform::PropertyList::writeFile(host.files[22], list({"/home/ann/Pictures"})));
  log.clear();
  remote({{"PropChannelType", "LocalBackupSet"}});
  EXPECT_EQ(read(21), list({"/home/ann/Pictures"}));
  EXPECT_FALSE(testsupport::TempDir::exists(host.files[22]));
  EXPECT_EQ(log, (Log{"localTree.refreshLocalView", "localTree.remoteLoadDataFromDisk", "localTree.reloadData",
                      R"(localTree.saveBackupSetForSizeCalculation(["/home/ann/Pictures"],NO))",
                      "local.readBackupSetFromFile", "local.reloadLocalBackupSetView"}));
}

TEST_F(DispatchFilesTest, APropagatedOnlineSetIsSizedAsRead) {
  ASSERT_TRUE(platform::PropertyList::writeFile(host.files[19], list({"/home/ann/a", "/home/ann/b"})));
  remote({{"PropChannelType", "OnlineBackupSet"}});
  EXPECT_EQ(log, (Log{"backupTree.refreshLocalView", "backupTree.remoteLoadDataFromDisk", "backupTree.reloadData",
                      R"(backupTree.saveBackupSetForSizeCalculation(["/home/ann/a","/home/ann/b"],NO))",
                      "backupSet.readBackupSetFromFile", "backupSet.reloadBackupsetView"}));
  EXPECT_EQ(read(19), list({"/home/ann/a", "/home/ann/b"}));
}

TEST_F(DispatchFilesTest, RemoteSettingsApplyOnlyWhitelistedKeysOfTheirKind) {
  host.preferences["AutoUpdate"] = platform::PlistValue(false);
  platform::PlistDict remoteSettings{{"AutoUpdate", platform::PlistValue(true)},
                                     {"launchOnStartup", platform::PlistValue(std::string("yes"))},
                                     {"batteryPercent", platform::PlistValue(30)},
                                     {"SUFeedURL", platform::PlistValue(std::string("http://elsewhere"))},
                                     {"AppleLanguages", platform::PlistValue(platform::PlistArray{})}};
  std::filesystem::create_directories(host.remoteFolder);
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("remote/DriveDefaultsSettings.Plist"),
                                                platform::PlistValue(remoteSettings)));
  remote({{"ChannelType", "Settings"}});
  EXPECT_EQ(host.preferences, (platform::PlistDict{{"AutoUpdate", platform::PlistValue(true)},
                                                   {"batteryPercent", platform::PlistValue(30)}}));
  const auto traced = [&](const std::string& line) {
    return std::find(host.traces.begin(), host.traces.end(), line) != host.traces.end();
  };
  EXPECT_TRUE(traced("Remote settings: AutoUpdate changed from false to true\n"));
  EXPECT_TRUE(traced("Remote settings: launchOnStartup refused\n"));
  EXPECT_TRUE(traced("Remote settings: SUFeedURL refused\n"));
  EXPECT_TRUE(traced("Remote settings: AppleLanguages refused\n"));
  // The screens reload; the computer name is updated later, on the main queue, as it is unknown here.
  EXPECT_EQ(log, (Log{"network.loadPrefrences", "settings.loadPrefrences", "settings.redrawGeneralView",
                      "advance.loadPrefrences", "exclude.reloadExcludeTable", "exclude.fetchPreferenceValuesFromFile",
                      "exclude.loadPartialExcludePreference", "exclude.loadExcludePreference"}));
  QDeadlineTimer deadline(10000);
  while (log.back() != "settings.updateMPCName" && !deadline.hasExpired()) QCoreApplication::processEvents();
  EXPECT_EQ(log.back(), "settings.updateMPCName");
}

TEST_F(DispatchFilesTest, TheComputerNameIsLeftAloneWhenTheStateFileAgrees) {
  screens.settings.shownName = "Ann's Mac";
  ASSERT_TRUE(platform::PropertyList::writeFile(
      host.files[24], platform::PlistValue(platform::PlistDict{
                          {kAccount, platform::PlistValue(platform::PlistDict{
                                         {"MultipleMacFolderName", platform::PlistValue(std::string("Ann's Mac"))}})}})));
  remote({{"ChannelType", "Settings"}});
  QCoreApplication::processEvents();
  EXPECT_EQ(std::count(log.begin(), log.end(), "settings.updateMPCName"), 0);
}

TEST_F(DispatchFilesTest, DestinationsFromTheConsoleCountOnlyInsideTheHomeOrOnAMountedVolume) {
  struct Case {
    std::string file, text;
    Log calls;
  };
  host.mountedVolume = "/media/USB";
  const std::string home = dir.path();
  const std::vector<Case> cases = {
      {"RestorePath", "/etc", {}},
      {"RestorePath", home + "/../other", {}},
      {"RestorePath", "relative/out", {}},
      {"RestorePath", home + "/Restored", {"restore.setRestoreDestination(" + home + "/Restored)"}},
      {"RestorePath", "/media/USB/Restored", {"restore.setRestoreDestination(/media/USB/Restored)"}},
      {"RestorePath", "/media/Gone/Restored", {}},
      // A missing file is an empty destination, and the screen hears it.
      {"", "", {"restore.setRestoreDestination()"}},
      {"destDrive", "/media/USB", {"local.setLocalBackupUI(USB)", "restore.addDestinationsToPopupButton"}},
      {"destDrive", "/tmp/elsewhere", {}},
  };
  std::filesystem::create_directories(host.remoteFolder);
  for (const Case& c : cases) {
    log.clear();
    std::filesystem::remove(dir.file("remote/RestorePath"));
    std::filesystem::remove(dir.file("remote/destDrive"));
    if (!c.file.empty()) dir.write("remote/" + c.file, c.text + "\n");
    remote({{"ChannelType", c.file == "destDrive" ? "LogChannel" : "RestoreChannel"}});
    EXPECT_EQ(log, c.calls) << c.text;
  }
}

}  // namespace
