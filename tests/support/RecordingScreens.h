// Recording fakes of the application's screens and of the main controller's side the daemon link calls:
// each call appends "<screen>.<call>(<arguments>)" to one shared log, so a test reads the calls of a
// message in order. Only for test programs that link the application's folders. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/link/AppScreens.h"
#include "app/link/MainControllerActions.h"

namespace testsupport {

using CallLog = std::vector<std::string>;

// Gives flags one spelling in the log, so an expected entry reads like
// backup.setMOtherClient(YES).
inline std::string flag(bool value) { return value ? "YES" : "NO"; }
// dump() without an indent stays on one line, and nlohmann::json sorts object keys by default, so
// {"b":1,"a":2} is logged as {"a":2,"b":1}. Strings keep their quotes. Expected entries have to be
// written in that form.
inline std::string jsonText(const nlohmann::json& value) { return value.dump(); }
// Keeps a missing value apart from a JSON null: an empty optional gives none, a present null gives
// null.
inline std::string optionalJson(const std::optional<nlohmann::json>& value) {
  return value ? value->dump() : std::string("none");
}

// The entry prefix comes from the constructor, because several trees write into the same log and
// the name is what tells their calls apart.
class RecordingFileTree : public velmor::app::FileSystemController {
 public:
  // The log is held by reference, here and in the other recorders, so it has to outlive them.
  RecordingFileTree(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  void loadDataFromDisk() override { log_.push_back(name_ + ".loadDataFromDisk"); }
  void remoteLoadDataFromDisk() override { log_.push_back(name_ + ".remoteLoadDataFromDisk"); }
  void refreshLocalView() override { log_.push_back(name_ + ".refreshLocalView"); }
  void reloadData() override { log_.push_back(name_ + ".reloadData"); }
  // The paths are logged as a JSON array, which keeps their order and quoting. For a tree named
  // backupTree, the paths /a and /b with network true give
  // backupTree.saveBackupSetForSizeCalculation(["/a","/b"],YES).
  void saveBackupSetForSizeCalculation(const std::vector<std::string>& set, bool network) override {
    log_.push_back(name_ + ".saveBackupSetForSizeCalculation(" + nlohmann::json(set).dump() + "," + flag(network) + ")");
  }

 private:
  CallLog& log_;
  std::string name_;
};

// Most calls end in the log, but a few setters also run the base class's version. Check which kind
// a setter is before relying on state held by the base class.
class RecordingBackupScreen : public velmor::app::BackupViewController {
 public:
  explicit RecordingBackupScreen(CallLog& log) : log_(log) {}
  // Only progressType reaches the log, which keeps expected entries short: a message with
  // progressType 3 and any other fields gives backup.didReceiveOperationProgress(3). A message
  // without that field logs -1 and does not throw.
  void didReceiveOperationProgress(const nlohmann::json& m) override {
    log_.push_back("backup.didReceiveOperationProgress(" + std::to_string(m.value("progressType", -1)) + ")");
  }
  // Unlike the operation progress above, the whole pair is logged, so a test has to expect its
  // full JSON text.
  void didreceiveProgressMessage(const nlohmann::json& pair) override {
    log_.push_back("backup.didreceiveProgressMessage(" + jsonText(pair) + ")");
  }
  // Records first, then passes the value to the base class, so the entry stands ahead of anything
  // the base call might log. Dropping the base call would leave the base class without the new
  // value while the log still looked right.
  void setMOtherClient(bool v) override { log_.push_back("backup.setMOtherClient(" + flag(v) + ")"); BackupViewController::setMOtherClient(v); }
  void setMInteractiveOperation(bool v) override { log_.push_back("backup.setMInteractiveOperation(" + flag(v) + ")"); BackupViewController::setMInteractiveOperation(v); }
  void setIsNetworkDriveBackup(bool v) override { log_.push_back("backup.setIsNetworkDriveBackup(" + flag(v) + ")"); BackupViewController::setIsNetworkDriveBackup(v); }
  // Recorded only; the base class's version does not run, unlike setIsNetworkDriveBackup just
  // above.
  void setIsNetworkDriveBackupRunning(bool v) override { log_.push_back("backup.setIsNetworkDriveBackupRunning(" + flag(v) + ")"); }
  void setIsArchiveCleanupRunning(bool v) override { log_.push_back("backup.setIsArchiveCleanupRunning(" + flag(v) + ")"); BackupViewController::setIsArchiveCleanupRunning(v); }
  void setIsBackupsetEnumerationInProgress(bool v) override { log_.push_back("backup.setIsBackupsetEnumerationInProgress(" + flag(v) + ")"); }
  void setProgressValueWithJobType(const std::string& t) override { log_.push_back("backup.setProgressValueWithJobType(" + t + ")"); }
  void resetView() override { log_.push_back("backup.resetView"); }
  void updateTimerDetails(const std::optional<nlohmann::json>& d) override { log_.push_back("backup.updateTimerDetails(" + optionalJson(d) + ")"); }
  // Both arguments share one entry, separated by a comma: no details and false give
  // backup.showEnumerationProgressWithDetails(none,NO).
  void showEnumerationProgressWithDetails(const std::optional<nlohmann::json>& d, bool s) override {
    log_.push_back("backup.showEnumerationProgressWithDetails(" + optionalJson(d) + "," + flag(s) + ")");
  }
  void setInitializingDBStatus() override { log_.push_back("backup.setInitializingDBStatus"); }
  void fetchFilesAndDisplayForArchiveCleanup() override { log_.push_back("backup.fetchFilesAndDisplayForArchiveCleanup"); }
  void orderOutFirstWindow() override { log_.push_back("backup.orderOutFirstWindow"); }
  void closeBackupsetWindow() override { log_.push_back("backup.closeBackupsetWindow"); }
  void updatePeriodicCleanupLock() override { log_.push_back("backup.updatePeriodicCleanupLock"); }
  // The text is logged as it comes, without quotes, unlike strings that pass through jsonText.
  void setTotalBackupSize(const std::string& t) override { log_.push_back("backup.setTotalBackupSize(" + t + ")"); }
  void hideFileNameDisplayForEnum() override { log_.push_back("backup.hideFileNameDisplayForEnum"); }

 private:
  CallLog& log_;
};

// The prefix is backupSet, distinct from backup, so a search of the log for "backup." does not
// match these entries.
class RecordingBackupSetScreen : public velmor::app::BackupsetViewController {
 public:
  explicit RecordingBackupSetScreen(CallLog& log) : log_(log) {}
  // The path is left out of the entry, so a test can see that a read was asked for but not which
  // file was named.
  void readBackupSetFromFile(const std::string&) override { log_.push_back("backupSet.readBackupSetFromFile"); }
  void reloadBackupsetView() override { log_.push_back("backupSet.reloadBackupsetView"); }
  void updateFileCount(const nlohmann::json& d) override { log_.push_back("backupSet.updateFileCount(" + jsonText(d) + ")"); }
  void checkForFileCountAndSize() override { log_.push_back("backupSet.checkForFileCountAndSize"); }
  void startScanning(const std::string& t) override { log_.push_back("backupSet.startScanning(" + t + ")"); }
  void stopScanning() override { log_.push_back("backupSet.stopScanning"); }

 private:
  CallLog& log_;
};

// Shares many method names with the backup screen. The local prefix shows which of the two a
// message was routed to.
class RecordingLocalBackupScreen : public velmor::app::LocalBackupViewController {
 public:
  explicit RecordingLocalBackupScreen(CallLog& log) : log_(log) {}
  void didReceiveOperationProgress(const nlohmann::json& m) override {
    log_.push_back("local.didReceiveOperationProgress(" + std::to_string(m.value("progressType", -1)) + ")");
  }
  void didreceiveProgressMessage(const nlohmann::json& pair) override {
    log_.push_back("local.didreceiveProgressMessage(" + jsonText(pair) + ")");
  }
  // Only recorded here, whereas the backup screen's setter of the same name also calls its base
  // class.
  void setMOtherClient(bool v) override { log_.push_back("local.setMOtherClient(" + flag(v) + ")"); }
  void setMInteractiveOperation(bool v) override { log_.push_back("local.setMInteractiveOperation(" + flag(v) + ")"); }
  void setProgressValueWithJobType(const std::string& t) override { log_.push_back("local.setProgressValueWithJobType(" + t + ")"); }
  void resetView() override { log_.push_back("local.resetView"); }
  // As on the backup set screen, the path is dropped from the entry.
  void readBackupSetFromFile(const std::string&) override { log_.push_back("local.readBackupSetFromFile"); }
  void reloadLocalBackupSetView() override { log_.push_back("local.reloadLocalBackupSetView"); }
  void setLocalBackupUI(const std::string& n) override { log_.push_back("local.setLocalBackupUI(" + n + ")"); }
  void stopProcess() override { log_.push_back("local.stopProcess"); }
  void stopLocalBackup() override { log_.push_back("local.stopLocalBackup"); }

 private:
  CallLog& log_;
};

// Reached through the restore screen, which RecordingScreens connects to it, and not through the
// list that screens() returns.
class RecordingRestoreSet : public velmor::app::RestoresetViewController {
 public:
  explicit RecordingRestoreSet(CallLog& log) : log_(log) {}
  void updateRestoreSet() override { log_.push_back("restoreSet.updateRestoreSet"); }

 private:
  CallLog& log_;
};

// Some entries here are shorter than the call: version restore names are cut and several path
// arguments are dropped. Take the expected text from the strings below, not from the method
// signatures.
class RecordingRestoreScreen : public velmor::app::RemoteViewController {
 public:
  explicit RecordingRestoreScreen(CallLog& log) : log_(log) {}
  void didReceiveOperationProgress(const nlohmann::json& m) override {
    log_.push_back("restore.didReceiveOperationProgress(" + std::to_string(m.value("progressType", -1)) + ")");
  }
  // Has its own entry name, so a test can tell version progress from ordinary restore progress
  // even when progressType is the same.
  void didReceiveOperationProgressForVersion(const nlohmann::json& m) override {
    log_.push_back("restore.didReceiveOperationProgressForVersion(" + std::to_string(m.value("progressType", -1)) + ")");
  }
  void didreceiveProgressMessage(const nlohmann::json& pair) override {
    log_.push_back("restore.didreceiveProgressMessage(" + jsonText(pair) + ")");
  }
  void setIsInteractive(bool v) override { log_.push_back("restore.setIsInteractive(" + flag(v) + ")"); }
  void setMOtherClient(bool v) override { log_.push_back("restore.setMOtherClient(" + flag(v) + ")"); }
  void setIsOnlineRestoreRunning(bool v) override { log_.push_back("restore.setIsOnlineRestoreRunning(" + flag(v) + ")"); }
  void setIsTrashTreeViewRestoreRunning(bool v) override { log_.push_back("restore.setIsTrashTreeViewRestoreRunning(" + flag(v) + ")"); }
  void setMIsLocalDiskRestore(bool v) override { log_.push_back("restore.setMIsLocalDiskRestore(" + flag(v) + ")"); }
  void setMRestoreDeviceId(const std::string& v) override { log_.push_back("restore.setMRestoreDeviceId(" + v + ")"); }
  void setMRestoreNickName(const std::string& v) override { log_.push_back("restore.setMRestoreNickName(" + v + ")"); }
  // The index is logged as a plain number and is not checked against devices, so an index past the
  // end of the list is recorded like any other.
  void setOnlineSelectedIndex(std::size_t i) override { log_.push_back("restore.setOnlineSelectedIndex(" + std::to_string(i) + ")"); }
  // Answers from the devices field and leaves no entry, so asking for the list does not disturb
  // the recorded order. The caller gets a copy.
  std::vector<std::string> onlineDeviceArray() const override { return devices; }
  void resetView() override { log_.push_back("restore.resetView"); }
  // The argument is not logged; every refresh reads the same.
  void refresh(const std::string&) override { log_.push_back("restore.refresh"); }
  void addDestinationsToPopupButton() override { log_.push_back("restore.addDestinationsToPopupButton"); }
  void setRestoreDestination(const std::string& p) override { log_.push_back("restore.setRestoreDestination(" + p + ")"); }
  void checkForDevicesAndSHowAdoptWindowIsLoginTime(bool v) override {
    log_.push_back("restore.checkForDevicesAndSHowAdoptWindowIsLoginTime(" + flag(v) + ")");
  }
  // The entry name stops at willStartVersionRestore and only the destination follows. The two
  // optional paths are not recorded.
  void willStartVersionRestoreforPath(const std::optional<std::string>&, const std::optional<std::string>&,
                                      const nlohmann::json& destination) override {
    log_.push_back("restore.willStartVersionRestore(" + jsonText(destination) + ")");
  }
  // Logs the destination and then the profile, both as JSON, separated by a comma. The paths and
  // the last optional value are left out, so a test cannot tell from the log whether they were
  // given.
  void didFinishVersionRestoreforPath(const std::optional<std::string>&, const std::optional<std::string>&,
                                      const nlohmann::json& destination, const nlohmann::json& profile,
                                      const std::optional<nlohmann::json>&) override {
    log_.push_back("restore.didFinishVersionRestore(" + jsonText(destination) + "," + jsonText(profile) + ")");
  }
  void didDownloadLatestVersionForFile(const std::optional<std::string>&, const std::optional<std::string>&) override {
    log_.push_back("restore.didDownloadLatestVersionForFile");
  }
  void versionRestoreDidCancel(const std::optional<std::string>&) override { log_.push_back("restore.versionRestoreDidCancel"); }

  std::vector<std::string> devices;

 private:
  CallLog& log_;
};

// Calls are recorded without any scheduling behind them.
class RecordingScheduler : public velmor::app::SchedulerController {
 public:
  explicit RecordingScheduler(CallLog& log) : log_(log) {}
  void setSchedulerUIOnSelectionChange() override { log_.push_back("scheduler.setSchedulerUIOnSelectionChange"); }
  // The fixed false is the answer code under test gets each time; a test that needs the other
  // answer has to extend this class.
  bool lockSchedulerDetails() override {
    log_.push_back("scheduler.lockSchedulerDetails");
    return false;
  }
  void setIsDirtyWindow(bool v) override { log_.push_back("scheduler.setIsDirtyWindow(" + flag(v) + ")"); }

 private:
  CallLog& log_;
};

// Combines recorded calls with one readable value, shownName, which the test sets to play the text
// in the name field.
class RecordingSettings : public velmor::app::SettingsViewController {
 public:
  explicit RecordingSettings(CallLog& log) : log_(log) {}
  // The flag is not part of the entry, so loads with true and with false look alike.
  void loadPrefrences(bool) override { log_.push_back("settings.loadPrefrences"); }
  void lockDetails() override { log_.push_back("settings.lockDetails"); }
  void updateMPCName() override { log_.push_back("settings.updateMPCName"); }
  void redrawGeneralView() override { log_.push_back("settings.redrawGeneralView"); }
  // Returns shownName without logging. updateMPCName only records, so the text stays as the test
  // left it.
  std::string mpcNameText() const override { return shownName; }
  void setMpcNameTextEnabled(bool v) override { log_.push_back("settings.setMpcNameTextEnabled(" + flag(v) + ")"); }
  void setIsDirtyWindow(bool v) override { log_.push_back("settings.setIsDirtyWindow(" + flag(v) + ")"); }

  std::string shownName;

 private:
  CallLog& log_;
};

// The entries carry no arguments, so a test checks which reloads ran and in what order.
class RecordingExclude : public velmor::app::ExcludeViewController {
 public:
  explicit RecordingExclude(CallLog& log) : log_(log) {}
  void lockExcludeDetails() override { log_.push_back("exclude.lockExcludeDetails"); }
  void loadTableViews() override { log_.push_back("exclude.loadTableViews"); }
  void fetchPreferenceValuesFromFile() override { log_.push_back("exclude.fetchPreferenceValuesFromFile"); }
  void loadPartialExcludePreference() override { log_.push_back("exclude.loadPartialExcludePreference"); }
  void loadExcludePreference() override { log_.push_back("exclude.loadExcludePreference"); }
  void reloadExcludeTable() override { log_.push_back("exclude.reloadExcludeTable"); }

 private:
  CallLog& log_;
};

// loadPrefrences exists on the settings, network and advance screens alike; the prefix is what
// separates their entries.
class RecordingNetwork : public velmor::app::NetworkViewController {
 public:
  explicit RecordingNetwork(CallLog& log) : log_(log) {}
  void loadPrefrences() override { log_.push_back("network.loadPrefrences"); }

 private:
  CallLog& log_;
};

class RecordingAdvance : public velmor::app::AdvanceViewController {
 public:
  explicit RecordingAdvance(CallLog& log) : log_(log) {}
  void loadPrefrences() override { log_.push_back("advance.loadPrefrences"); }

 private:
  CallLog& log_;
};

// Logs under container, so switching the main view can be ordered against calls on the screens.
class RecordingContainer : public velmor::app::DedupBackupContainerViewController {
 public:
  explicit RecordingContainer(CallLog& log) : log_(log) {}
  void setMainUI() override { log_.push_back("container.setMainUI"); }

 private:
  CallLog& log_;
};

class RecordingLogin : public velmor::app::LoginViewController {
 public:
  explicit RecordingLogin(CallLog& log) : log_(log) {}
  void DisconnectAccount() override { log_.push_back("login.DisconnectAccount"); }
  void resetLoginWindowIfComputerIsAdopted() override { log_.push_back("login.resetLoginWindowIfComputerIsAdopted"); }
  void showLoginAsDiffUserButton() override { log_.push_back("login.showLoginAsDiffUserButton"); }
  void blockProfile() override { log_.push_back("login.blockProfile"); }

 private:
  CallLog& log_;
};

// The main controller's side: facts set by the test, calls recorded, preferences in a map, files under
// folders the test names.
class RecordingMainController : public velmor::app::MainControllerActions {
 public:
  // Only the log is needed up front. The facts below start from their defaults, and the test
  // changes them before the code under test asks.
  explicit RecordingMainController(CallLog& log) : log_(log) {}

  std::string signedInAccountName() const override { return account; }
  bool isDedupServer() const override { return dedup; }
  bool isZUZUser() const override { return storageService; }
  bool isNewDBZtsUser() const override { return newDatabase; }
  bool checkDedupStatusFromPlist() const override { return enumerationDone; }
  // The result goes into the entry, so success and failure read as YES and NO.
  void ArchiveCleanupDBRecreationComplete(bool ok) override {
    log_.push_back("main.ArchiveCleanupDBRecreationComplete(" + flag(ok) + ")");
  }
  void ShowAlertForEncryptionVerification() override { log_.push_back("main.ShowAlertForEncryptionVerification"); }
  void showAlertForBackupUnderway() override { log_.push_back("main.showAlertForBackupUnderway"); }
  void launchMonitor() override { log_.push_back("main.launchMonitor"); }
  // The entries for this setter and the two search setters start with tabs, not main, although the
  // same object receives them.
  void setMIsTrashTreeViewRestoreProgress(bool v) override {
    log_.push_back("tabs.setMIsTrashTreeViewRestoreProgress(" + flag(v) + ")");
  }
  void setTrashSearchInProgress(bool v) override { log_.push_back("tabs.setTrashSearchInProgress(" + flag(v) + ")"); }
  void setSearchInProgress(bool v) override { log_.push_back("tabs.setSearchInProgress(" + flag(v) + ")"); }
  // Looks the key up without logging. A missing key gives nullopt, which callers can tell apart
  // from a stored value that is empty or false.
  std::optional<platform::PlistValue> preferenceValue(const std::string& key) const override {
    auto it = preferences.find(key);
    if (it == preferences.end()) return std::nullopt;
    return it->second;
  }
  // Adds the key or replaces its value, so preferenceValue returns it from then on. The write is
  // not in the shared log; tests check the preferences map.
  void setPreference(const std::string& key, const platform::PlistValue& value) override { preferences[key] = value; }
  // An id the test did not register gives an empty path instead of an error.
  std::string pathForApplicationFile(int id) const override {
    auto it = files.find(id);
    return it == files.end() ? std::string() : it->second;
  }
  std::string remoteDetailsFolder() const override { return remoteFolder; }
  std::string homeFolder() const override { return home; }
  bool isOnMountedVolume(const std::string& path) const override {
    // The added slash makes the match stop at a folder boundary: with /mnt/disk, both /mnt/disk
    // and /mnt/disk/a match, but /mnt/disk2/a does not. The check for an empty volume is needed
    // because the prefix would otherwise be just "/" and match every absolute path.
    return !mountedVolume.empty() && (path == mountedVolume || path.rfind(mountedVolume + "/", 0) == 0);
  }
  // Kept apart from the shared log, so extra trace lines do not upset tests that compare the
  // sequence of calls.
  void trace(const std::string& line) override { traces.push_back(line); }

  std::string account = "ann@example.com";
  bool dedup = false;
  bool storageService = true;
  bool newDatabase = false;
  bool enumerationDone = false;
  platform::PlistDict preferences;
  std::map<int, std::string> files;
  std::string remoteFolder;
  std::string home = "/home/ann";
  std::string mountedVolume;
  std::vector<std::string> traces;

 private:
  CallLog& log_;
};

// Every screen recording into one log, wired as the main controller wires them.
struct RecordingScreens {
  // All members are built before the body runs, so the addresses taken there belong to finished
  // objects. The screens then point at trees inside this same struct. Do not copy or move it: the
  // copied screens would still point at the first struct's trees.
  explicit RecordingScreens(CallLog& log)
      : backupTree(log, "backupTree"), networkTree(log, "networkTree"), localTree(log, "localTree"),
        backup(log), backupSet(log), localBackup(log), container(log), restoreSet(log), restore(log),
        scheduler(log), settings(log), exclude(log), network(log), advance(log), login(log) {
    backup.setFileSystemController(&backupTree);
    backup.setNetWorkystemController(&networkTree);
    localBackup.setTvCtrl(&localTree);
    // The restore set is connected here because screens() does not list it.
    restore.setRestoresetView(&restoreSet);
  }
  // The list is filled by position, so its order has to follow the fields of AppScreens. The
  // pointers lead into this struct and are valid only while it lives. The trees and the restore
  // set are absent because they are reached through their screens.
  velmor::app::AppScreens screens() {
    return {&backup, &backupSet, &localBackup, &container, &restore, &scheduler, &settings, &exclude, &network,
            &advance, &login};
  }

  // Declared before the screens that point at them. Members are destroyed in reverse order, so the
  // trees outlive those screens; restoreSet stands before restore for the same reason.
  RecordingFileTree backupTree, networkTree, localTree;
  RecordingBackupScreen backup;
  RecordingBackupSetScreen backupSet;
  RecordingLocalBackupScreen localBackup;
  RecordingContainer container;
  RecordingRestoreSet restoreSet;
  RecordingRestoreScreen restore;
  RecordingScheduler scheduler;
  RecordingSettings settings;
  RecordingExclude exclude;
  RecordingNetwork network;
  RecordingAdvance advance;
  RecordingLogin login;
};

}  // namespace testsupport
