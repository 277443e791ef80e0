/*
 * Turns the daemon's messages into calls on the host and the screens, passing over a screen that
 * is null. takesAtOnce claims answers that can be settled at once, didReceiveIPCMessage sorts
 * messages by type, and "RemoteManage" goes on to updateClientUI, which applies the sets, settings
 * and destinations the console left in files. Older job progress shares the list of running names
 * kept by CoreOperations, so a job's screen is prepared once, and daemonLinkWasLost empties that
 * list. Destination paths and preference values from the console are checked before a screen or
 * the preferences receive them.
 */
#include "app/link/DaemonMessageDispatch.h"

#include <cstdio>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/ScheduleChangeResult.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace dispatch_detail {

constexpr int kBackupsetPathId = 19;
constexpr int kLocalBackupsetPathId = 21;
constexpr int kTempLocalBackupsetPathId = 22;
constexpr int kMultiplePCStateFileId = 24;
constexpr std::size_t kLongestPreferenceText = 4096;

std::string text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

// Used for traces: bytes that are not valid UTF-8 are replaced, where the default handler would
// throw.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> optionalText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// A backup-set file: a property list array of paths; nullopt when missing or not a list of texts.
std::optional<std::vector<std::string>> readSet(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto value = platform::PropertyList::readFile(path);
  // An empty array still passes and gives an empty set, which callers must keep apart from
  // nullopt, the sign of an unusable file.
  const platform::PlistArray* items = value ? value->asArray() : nullptr;
  if (!items) return std::nullopt;
  std::vector<std::string> set;
  for (const platform::PlistValue& item : *items) {
    // One entry that is not a text refuses the whole file, so a caller never works on part of a
    // set.
    if (!item.isString()) return std::nullopt;
    set.push_back(*item.asString());
  }
  return set;
}

bool writeSet(const std::string& path, const std::vector<std::string>& set) {
  platform::PlistArray items;
  for (const std::string& entry : set) items.emplace_back(entry);
  // The mode 0600 lets only the file's owner read and write it. An empty path writes nothing and
  // gives false.
  return !path.empty() && platform::PropertyList::writeFile(path, platform::PlistValue(std::move(items)), 0600);
}

// Quotes mark a text in the trace, so the text "1" can be told from the number 1.
std::string describe(const platform::PlistValue& value) {
  if (value.isString()) return "\"" + *value.asString() + "\"";
  if (value.isBool()) return value.boolValue() ? "true" : "false";
  return value.stringValue();
}

}  // namespace dispatch_detail

// The preferences the console may change, with the kind of value each accepts;
// mergeRemotePreferences refuses a key that is not here. Keys are compared exactly, so a space at
// the end of a key is part of it.
DaemonMessageDispatch::PreferenceWhitelist DaemonMessageDispatch::defaultPreferenceWhitelist() {
  return {{"AutoUpdate", PreferenceKind::Flag},
          {"BackupFailTextFieldValue", PreferenceKind::Text},
          {"MonochromeMenuIcon", PreferenceKind::Flag},
          {"PowerAfterScheduledJob ", PreferenceKind::Number},
          {"ScheduleBackupFailAlert", PreferenceKind::Flag},
          {"ShowHiddenFilesKey ", PreferenceKind::Flag},
          {"SleepWakeupModeKey", PreferenceKind::Flag},
          {"launchOnStartup", PreferenceKind::Flag},
          {"batteryPercent", PreferenceKind::Number},
          {"batteryButtonStatus", PreferenceKind::Number}};
}

DaemonMessageDispatch::DaemonMessageDispatch(MainControllerActions& host, AppScreens screens,
                                             CoreOperations& operations, PreferenceWhitelist whitelist)
    : host_(host), screens_(screens), operations_(operations), whitelist_(std::move(whitelist)) {}

void DaemonMessageDispatch::didReceiveIPCMessageOperationForProgress(const nlohmann::json& progress) {
  operations_.didReceiveIPCMessageOperationForProgress(progress);
}

// An empty signed-in name matches nothing, so a message that carries no account is not accepted
// while nobody is signed in. A disconnected login screen refuses every account.
bool DaemonMessageDispatch::isForSignedInAccount(const std::string& account) const {
  const std::string signedIn = host_.signedInAccountName();
  const bool disconnected = screens_.login && screens_.login->isDisconnected();
  return !signedIn.empty() && account == signedIn && !disconnected;
}

// True means the message is settled here and needs no further handling; false leaves it for
// didReceiveIPCMessage.
bool DaemonMessageDispatch::takesAtOnce(const DaemonMessageFields& fields) {
  if (fields.type() == AccountSettingChange::kResultType) {
    // The daemon stores the account settings whose files are root's. A refusal waits its turn with the
    // other messages: it is told to the person, which must not happen inside the link's read.
    const nlohmann::json& data = fields.at(1);
    // A "saved" result needs no action, so it is claimed with nothing done, as is one whose data
    // is not an object. Another result gives false.
    return !data.is_object() || data.value("result", "") == "saved";
  }
  if (fields.type() != ScheduleChangeResult::kType) return false;
  // The answer is claimed even when there is no scheduler screen to tell.
  if (screens_.scheduler) screens_.scheduler->scheduleChangeAnswered(fields.at(1));
  return true;
}

void DaemonMessageDispatch::didReceiveIPCMessage(const DaemonMessageFields& fields) {
  using dispatch_detail::text;
  const std::string type = fields.type();
  const nlohmann::json& data = fields.at(1);
  // takesAtOnce claims the "saved" results, so a result that gets here is handled as a refusal and
  // its reason is given to the host.
  if (type == AccountSettingChange::kResultType) {
    const std::string reason = text(data, "reason");
    host_.trace(platform::format("The %@ setting was not saved: %@", text(data, "setting"), reason));
    host_.settingNotSaved(reason);
  } else if (type == "ArchiveCleanupDBRecreationComplete") {
    const auto success = data.is_object() ? data.find("isSuccessFull") : data.end();
    // The flag is accepted as true, as a number other than 0, or as the text "1" or "true". A
    // missing flag or another value, such as "yes", reports failure.
    host_.ArchiveCleanupDBRecreationComplete(data.is_object() && success != data.end() &&
                                             ((success->is_boolean() && success->get<bool>()) ||
                                              (success->is_number() && success->get<double>() != 0) ||
                                              (success->is_string() && (*success == "1" || *success == "true"))));
  } else if (type == "RemoteManage") {
    updateClientUI(data);
  } else if (type == "UpdateFileCount") {
    updateFileCountUI(data);
  } else if (type == "enumDisplayFile") {
    // Two messages in one: the first element is for the enumeration display, the second has the
    // form of an "UpdateFileCount" message. An array of another length is ignored whole.
    if (data.is_array() && data.size() == 2) {
      if (screens_.backup) screens_.backup->showEnumerationProgressWithDetails(data[0], true);
      updateFileCountUI(data[1]);
    }
  } else if (type == "updateTimerDetails") {
    if (screens_.backup) screens_.backup->updateTimerDetails(data);
  } else if (type == "scanningStatus") {
    scanningStatus(data);
  } else if (type == "refreshView") {
    if (BackupViewController* backup = screens_.backup) {
      if (FileSystemController* tree = backup->fileSystemController()) {
        tree->refreshLocalView();
        tree->loadDataFromDisk();
      }
    }
    if (screens_.backupSet) screens_.backupSet->readBackupSetFromFile("refreshView");
    if (screens_.backup) {
      // The flag and the display are set together, as at the start of a scan; the "stop" state in
      // scanningStatus clears both.
      screens_.backup->setIsBackupsetEnumerationInProgress(true);
      screens_.backup->showEnumerationProgressWithDetails(std::nullopt, true);
    }
  } else if (type == "IncorrectEncryptionKey") {
    host_.ShowAlertForEncryptionVerification();
  } else if (type == "logoutOnAdopt") {
    host_.trace("Received logoutOnAdopt message");
    // Only the account signed in here is disconnected. The login window is reset after the
    // disconnection.
    if (isForSignedInAccount(text(data, "UserName")) && screens_.login) {
      screens_.login->DisconnectAccount();
      screens_.login->resetLoginWindowIfComputerIsAdopted();
    }
  } else if (type == "InvalidDeviceId") {
    host_.trace("InvalidDeviceId Message Received\n");
    if (screens_.restore) screens_.restore->checkForDevicesAndSHowAdoptWindowIsLoginTime(false);
  } else if (type == "BackupWillRestart") {
    host_.showAlertForBackupUnderway();
  } else if (type == "archiveCleanup") {
    archiveCleanup(fields);
  } else if (type == "Progress") {
    olderJobProgress(fields);
  } else if (type == "versionRestore") {
    versionRestore(fields);
  }
}

// The two tests are independent: one message can update the count and also close the backup-set
// window. The count needs both the "Online" kind and a "fileSize" key, whatever that key's value.
void DaemonMessageDispatch::updateFileCountUI(const nlohmann::json& details) {
  if (dispatch_detail::text(details, "backuptype") == "Online" && dispatch_detail::has(details, "fileSize")) {
    if (screens_.backupSet) screens_.backupSet->updateFileCount(details);
  }
  if (dispatch_detail::has(details, "deleteAction") && screens_.backup) screens_.backup->closeBackupsetWindow();
}

void DaemonMessageDispatch::scanningStatus(const nlohmann::json& data) {
  // Scans of another backup kind, or with no kind given, leave the screens untouched.
  if (dispatch_detail::text(data, "backuptype") != "Online") return;
  const std::string state = dispatch_detail::text(data, "state");
  BackupViewController* backup = screens_.backup;
  if (state == "start") {
    if (backup) {
      backup->setIsBackupsetEnumerationInProgress(true);
      backup->showEnumerationProgressWithDetails(std::nullopt, true);
    }
    if (screens_.backupSet) {
      screens_.backupSet->startScanning("Scanning...");
      if (host_.isDedupServer()) screens_.backupSet->checkForFileCountAndSize();
    }
  } else if (state == "stop") {
    if (backup) backup->setIsBackupsetEnumerationInProgress(false);
    if (screens_.backupSet) screens_.backupSet->stopScanning();
    if (backup) backup->showEnumerationProgressWithDetails(std::nullopt, false);
  } else if (state == "dbCleaning") {
    if (backup) backup->setInitializingDBStatus();
  }
  // Reached for every online state, an unknown one included, so the exclude tables are loaded
  // again at the start and at the stop of a scan.
  if (screens_.exclude) screens_.exclude->loadTableViews();
}

void DaemonMessageDispatch::archiveCleanup(const DaemonMessageFields& fields) {
  nlohmann::json all = fields.values;
  host_.trace(platform::format("Received archiveCleanup status %@", dispatch_detail::compact(all)));
  const std::string state = dispatch_detail::text(fields.at(1), "state");
  BackupViewController* backup = screens_.backup;
  if (!backup) return;
  if (state == "Error") {
    backup->setIsArchiveCleanupRunning(false);
    backup->orderOutFirstWindow();
  } else if (state == "FetchComplete" && backup->isArchiveCleanupRunning()) {
    // A "FetchComplete" counts only while the screen still has its cleanup marked as running;
    // after an "Error" has cleared that mark, a late one is ignored.
    backup->fetchFilesAndDisplayForArchiveCleanup();
  }
}

// Handles progress named by job kind rather than by numeric types. Value 3 is the account and
// value 4 the kind; values 1 and 2 go to the screen as a pair. The first message of a kind also
// prepares its screen.
void DaemonMessageDispatch::olderJobProgress(const DaemonMessageFields& fields) {
  if (!isForSignedInAccount(fields.text(3))) return;
  const std::string kind = fields.text(4);
  const nlohmann::json& data = fields.at(1);
  BackupViewController* backup = screens_.backup;
  LocalBackupViewController* local = screens_.localBackup;
  RemoteViewController* restore = screens_.restore;
  // The kind is recorded before any screen is touched, and also when its screen is null. Later
  // messages of the same kind skip the preparation and go straight to the routing below.
  if (!operations_.isInCurrentProcess(kind)) {
    operations_.addToCurrentProcess(kind);
    auto updateRestoreSet = [restore] {
      if (restore && restore->restoresetViewController()) restore->restoresetViewController()->updateRestoreSet();
    };
    if (kind == "IntRestore") {
      // Only true or a number other than 0 marks a trash restore; a missing flag or a text gives
      // false. The host's copy of the mark is set even without a restore screen.
      const auto trashFlag = data.is_object() ? data.find("isDedupTrashRestore") : data.end();
      const bool trash = data.is_object() && trashFlag != data.end() &&
                         ((trashFlag->is_boolean() && trashFlag->get<bool>()) ||
                          (trashFlag->is_number() && trashFlag->get<double>() != 0));
      if (restore) restore->setIsTrashTreeViewRestoreRunning(trash);
      host_.setMIsTrashTreeViewRestoreProgress(trash);
      if (restore) {
        restore->setMOtherClient(true);
        restore->setMIsLocalDiskRestore(false);
        restore->setIsInteractive(true);
      }
      updateRestoreSet();
    } else if (kind == "IntBackup" && backup) {
      backup->setProgressValueWithJobType(kind);
      backup->setMInteractiveOperation(true);
      backup->setMOtherClient(true);
    } else if (kind == "IntLocalBackup" && local) {
      local->setProgressValueWithJobType(kind);
      local->setMInteractiveOperation(true);
      local->setMOtherClient(true);
    } else if (kind == "SchOnlineBackup") {
      // The monitor is launched for a scheduled online backup even when there is no backup screen,
      // so this branch tests the screen inside, not in its condition.
      host_.launchMonitor();
      if (backup) {
        backup->setProgressValueWithJobType(kind);
        backup->setMInteractiveOperation(false);
        backup->setMOtherClient(true);
      }
    } else if (kind == "SchLocalBackup" && local) {
      local->setProgressValueWithJobType(kind);
      local->setMInteractiveOperation(false);
      local->setMOtherClient(true);
    } else if (kind == "IntLocalRestore") {
      if (restore) {
        restore->setMOtherClient(true);
        restore->setMIsLocalDiskRestore(true);
        restore->setIsInteractive(true);
      }
      updateRestoreSet();
    } else if (kind == "SchRestore") {
      // Runs once, with the first message of the scheduled restore: the host's two search marks
      // are cleared before the restore screen is set up.
      host_.setTrashSearchInProgress(false);
      host_.setSearchInProgress(false);
      if (restore) {
        restore->setMOtherClient(true);
        restore->setMIsLocalDiskRestore(false);
        restore->setIsInteractive(false);
      }
    }
  }
  // Runs for the first message too, after the preparation, so the screen already has its flags
  // when it takes the progress. A kind not named below is recorded but goes to no screen.
  const nlohmann::json pair = nlohmann::json::array({fields.at(1), fields.at(2)});
  if (kind == "IntBackup" || kind == "SchOnlineBackup") {
    if (backup) backup->didreceiveProgressMessage(pair);
  } else if (kind == "IntLocalBackup" || kind == "SchLocalBackup") {
    if (local) local->didreceiveProgressMessage(pair);
  } else if (kind == "IntRestore" || kind == "SchRestore" || kind == "IntLocalRestore") {
    if (restore) restore->didreceiveProgressMessage(pair);
  }
}

void DaemonMessageDispatch::versionRestore(const DaemonMessageFields& fields) {
  if (!isForSignedInAccount(fields.text(3)) || !screens_.restore) return;
  RemoteViewController& restore = *screens_.restore;
  // Value 4 names the event, and values 5 and 6 carry its details where it has them. An event not
  // listed here is ignored.
  const std::string event = fields.text(4);
  if (event == "versionWillStart") {
    restore.willStartVersionRestoreforPath(std::nullopt, std::nullopt, fields.at(5));
  } else if (event == "versionDidFinish") {
    restore.didFinishVersionRestoreforPath(std::nullopt, std::nullopt, fields.at(5), fields.at(6), std::nullopt);
  } else if (event == "versionDidDownloadLatest") {
    restore.didDownloadLatestVersionForFile(std::nullopt, std::nullopt);
  } else if (event == "VersiondidCancel") {
    restore.versionRestoreDidCancel(std::nullopt);
  }
}

void DaemonMessageDispatch::daemonLinkWasLost() {
  // The names must go with the link: if they stayed, the first message after a new connection
  // would look like a later one and the screen would not be prepared for it.
  operations_.clearCurrentProcess();
  if (screens_.settings) screens_.settings->setMpcNameTextEnabled(true);
  // Only a screen with a running job is reset, so one showing something else keeps its view.
  if (screens_.backup && screens_.backup->mBackupRunning()) screens_.backup->resetView();
  if (screens_.restore && screens_.restore->isRestoreRunning()) screens_.restore->resetView();
  if (screens_.localBackup && screens_.localBackup->mBackupRunning()) screens_.localBackup->resetView();
  if (BackupViewController* backup = screens_.backup) {
    // On an account whose dedup status allows it, the total is put back to zero files and "0.00
    // bytes".
    if (host_.isDedupServer() && host_.checkDedupStatusFromPlist())
      backup->setTotalBackupSize(platform::format("Total: %lld Files / %@             ", 0LL, std::string("0.00 bytes")));
    backup->updateTimerDetails(std::nullopt);
    backup->hideFileNameDisplayForEnum();
  }
}

// --- Remote-management commands ---

std::optional<std::string> DaemonMessageDispatch::confinedPath(const std::string& path) const {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Normalised already: no ".", "..", doubled or trailing separators to reinterpret.
  const std::string normal = platform::Paths::standardize(path);
  if (normal != path) return std::nullopt;
  // Checks the path part by part, with at on the slash before each. For "/a/b" at is 0 and the
  // part is "a", then 2 and "b"; the next search finds no slash and the loop ends. Names that
  // merely contain dots, such as "a..b", pass.
  for (std::size_t at = 0; at != std::string::npos; at = normal.find('/', at + 1)) {
    const std::string_view rest = std::string_view(normal).substr(at + 1);
    if (rest.substr(0, rest.find('/')) == ".." || rest.substr(0, rest.find('/')) == ".") return std::nullopt;
  }
  const std::string home = host_.homeFolder();
  // A home folder of "/" is left out because every absolute path would lie inside it; an empty one
  // is left out as well. The mounted-volume test still applies in both cases.
  if ((!home.empty() && home != "/" && platform::Paths::isInside(normal, home)) || host_.isOnMountedVolume(normal))
    return normal;
  return std::nullopt;
}

// Reads one small text left by the console. A missing folder and an unreadable file both give an
// empty text, which the callers take as no destination, just like an empty file.
std::optional<std::string> DaemonMessageDispatch::readRemoteText(const std::string& name) const {
  const std::string folder = host_.remoteDetailsFolder();
  if (folder.empty()) return std::string();
  auto bytes = platform::SecureFile::readAll(platform::Paths::join(folder, name),
                                             platform::SecureFile::kListFileBytes);
  if (!bytes) return std::string();
  // Line ends are cut from the end only, so "/Volumes/Disk\n" gives "/Volumes/Disk"; a kept line
  // end would become part of the path.
  std::string value = std::move(*bytes);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

void DaemonMessageDispatch::reloadOnlineBackupSet() {
  if (BackupViewController* backup = screens_.backup) {
    // The tree belongs to the backup screen and may be absent, so both pointers are tested. The
    // view is refreshed and the set loaded from disk before the rows are drawn again.
    if (FileSystemController* tree = backup->fileSystemController()) {
      tree->refreshLocalView();
      tree->remoteLoadDataFromDisk();
      tree->reloadData();
    }
  }
}

void DaemonMessageDispatch::reloadLocalBackupSet() {
  if (LocalBackupViewController* local = screens_.localBackup) {
    if (FileSystemController* tree = local->tvCtrl()) {
      tree->refreshLocalView();
      tree->remoteLoadDataFromDisk();
      tree->reloadData();
    }
  }
}

// Moves the console's local set over the current one and tells whether it did. After a move the
// temporary file is gone, so a second call without a new set gives false and leaves the set alone.
bool DaemonMessageDispatch::takeTemporaryLocalBackupSet() {
  const std::string setPath = host_.pathForApplicationFile(dispatch_detail::kLocalBackupsetPathId);
  const std::string temporary = host_.pathForApplicationFile(dispatch_detail::kTempLocalBackupsetPathId);
  // Only a temporary set that reads as a list replaces the set; otherwise the set stays as it was.
  if (setPath.empty() || temporary.empty() || !dispatch_detail::readSet(temporary)) {
    host_.trace("The local backup set was kept: the console's set is missing or is not a list\n");
    return false;
  }
  // On one file system rename replaces the target in a single step, so a reader sees either the
  // old set or the new one, never half of one. When it fails the old set is still in place.
  if (std::rename(temporary.c_str(), setPath.c_str()) != 0) {
    host_.trace("The local backup set was kept: the console's set could not be moved into place\n");
    return false;
  }
  return true;
}

// Applies the entries that are on the whitelist with a fitting value and returns how many changed.
// With 10 stored for batteryPercent, a remote 20 is set and counts 1, a remote 10 counts 0, and a
// text is refused. A refused entry does not stop the others.
std::size_t DaemonMessageDispatch::mergeRemotePreferences(const platform::PlistDict& remote) {
  std::size_t applied = 0;
  for (const auto& [key, value] : remote) {
    auto allowed = whitelist_.find(key);
    bool fits = false;
    if (allowed != whitelist_.end()) {
      switch (allowed->second) {
        case PreferenceKind::Flag:
          // An integer is accepted for a flag, and for a text below, as well as the kind's own
          // type; the value is stored as it came, not converted.
          fits = value.isBool() || value.isInteger();
          break;
        case PreferenceKind::Number:
          fits = value.isInteger() || value.isReal();
          break;
        case PreferenceKind::Text:
          // The limit is in bytes and includes the end: a text of 4096 bytes fits, one of 4097 is
          // refused.
          fits = (value.isString() && value.asString()->size() <= dispatch_detail::kLongestPreferenceText) ||
                 value.isInteger();
          break;
      }
    }
    if (!fits) {
      host_.trace(platform::format("Remote settings: %@ refused\n", key));
      continue;
    }
    const auto before = host_.preferenceValue(key);
    // An equal value is neither written nor traced, so repeating the same remote settings changes
    // nothing and returns 0.
    if (before && *before == value) continue;
    host_.setPreference(key, value);
    host_.trace(platform::format("Remote settings: %@ changed from %@ to %@\n", key,
                                 before ? dispatch_detail::describe(*before) : std::string("(none)"),
                                 dispatch_detail::describe(value)));
    ++applied;
  }
  return applied;
}

// The remote values are merged and synchronised first, and only then do the screens load their
// preferences; in the opposite order they would show the old values. A missing folder or file
// skips the merge, but the screens still load.
void DaemonMessageDispatch::remoteSettings(const nlohmann::json& data) {
  const std::string folder = host_.remoteDetailsFolder();
  if (!folder.empty()) {
    if (auto remote = platform::PropertyList::readDictionary(platform::Paths::join(folder, "DriveDefaultsSettings.Plist"))) {
      mergeRemotePreferences(*remote);
      host_.synchronizePreferences();
    }
  }
  if (screens_.network) screens_.network->loadPrefrences();
  if (SettingsViewController* settings = screens_.settings) {
    settings->loadPrefrences(false);
    const auto states =
        platform::PropertyList::readDictionary(host_.pathForApplicationFile(dispatch_detail::kMultiplePCStateFileId));
    std::string stored;
    // Kept apart from stored so that a name recorded as empty differs from no name at all: no
    // recorded name leads to an update, while an empty one does so only if the field shows
    // something else.
    bool hasName = false;
    if (states) {
      auto entry = states->find(host_.signedInAccountName());
      const platform::PlistDict* fields = entry != states->end() ? entry->second.asDict() : nullptr;
      // With no fields, name is a default iterator that must not be compared, so the test below
      // looks at fields first.
      auto name = fields ? fields->find("MultipleMacFolderName") : platform::PlistDict::const_iterator();
      if (fields && name != fields->end()) {
        hasName = true;
        stored = name->second.stringValue();
      }
    }
    if (!hasName || stored != settings->mpcNameText()) {
      // Queued on the main queue, so the update runs after the current work there, the redraw
      // below included. The plain pointer stays valid because the screens live as long as the
      // link.
      platform::DispatchQueue::main()->async([settings] { settings->updateMPCName(); });
    }
    settings->redrawGeneralView();
  }
  if (screens_.advance) screens_.advance->loadPrefrences();
  if (ExcludeViewController* exclude = screens_.exclude) {
    exclude->reloadExcludeTable();
    exclude->fetchPreferenceValuesFromFile();
    exclude->loadPartialExcludePreference();
    exclude->loadExcludePreference();
  }
  if (host_.isDedupServer() && dispatch_detail::text(data, "settingType") == "newCDP" && screens_.backup)
    screens_.backup->updateTimerDetails(std::nullopt);
}

// "AllTabs" reaches all four screens, while a single name such as "sch" reaches only its own. An
// unknown or empty name locks nothing.
void DaemonMessageDispatch::lockDetails(const std::string& tabType) {
  const bool all = tabType == "AllTabs";
  if ((all || tabType == "sch") && screens_.scheduler) screens_.scheduler->lockSchedulerDetails();
  if ((all || tabType == "set") && screens_.settings) screens_.settings->lockDetails();
  if ((all || tabType == "exc") && screens_.exclude) screens_.exclude->lockExcludeDetails();
  if ((all || tabType == "periodic_Cleanup") && screens_.backup) screens_.backup->updatePeriodicCleanupLock();
}

void DaemonMessageDispatch::refreshRestoreTree(const nlohmann::json& data) {
  RemoteViewController* restore = screens_.restore;
  if (!restore) return;
  // The device is changed only on a dedup server and when the message names one; otherwise the
  // tree is refreshed for the device already chosen.
  if (dispatch_detail::has(data, "device_id") && host_.isDedupServer()) {
    const std::string device = dispatch_detail::text(data, "device_id");
    restore->setMRestoreDeviceId(device);
    restore->setMRestoreNickName(dispatch_detail::text(data, "nick_name"));
    const auto devices = restore->onlineDeviceArray();
    // A device not in the list selects index 0. With devices A, B and C, a message for B selects
    // 1.
    std::size_t index = 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i] == device) {
        index = i;
        break;
      }
    }
    restore->setOnlineSelectedIndex(index);
  }
  // Comes last, after the device and the selected index are set, so the refresh works with the new
  // choice.
  restore->refresh("RefreshRestoreTreeView");
}

// A message with "PropChannelType" is handled by that key alone: the return after its branches
// keeps "ChannelType" from being read, even when the channel is unknown. Without it, "ChannelType"
// picks the branch.
void DaemonMessageDispatch::updateClientUI(const nlohmann::json& data) {
  using dispatch_detail::text;
  if (dispatch_detail::has(data, "PropChannelType")) {
    const std::string channel = text(data, "PropChannelType");
    if (channel == "OnlineBackupSet") {
      const bool dedup = host_.isDedupServer();
      std::optional<std::vector<std::string>> set;
      const std::string setPath = host_.pathForApplicationFile(dispatch_detail::kBackupsetPathId);
      // The set is read before the tree reloads and written back after it, so the file ends with
      // its earlier entries whatever the reload stores. An unreadable file gives nullopt and is
      // not written back, which keeps it from being replaced by an empty list.
      if (!dedup) set = dispatch_detail::readSet(setPath);
      reloadOnlineBackupSet();
      if (!dedup && set) {
        dispatch_detail::writeSet(setPath, *set);
        if (screens_.backup && screens_.backup->fileSystemController())
          screens_.backup->fileSystemController()->saveBackupSetForSizeCalculation(*set, false);
      }
      // The list is read from the file after the write-back above, so it shows the set that was
      // kept.
      if (screens_.backupSet) {
        screens_.backupSet->readBackupSetFromFile("OnlineBackupSet");
        screens_.backupSet->reloadBackupsetView();
      }
      if (dedup && screens_.backup && screens_.backup->netWorkystemController())
        screens_.backup->netWorkystemController()->refreshLocalView();
      if (dedup && screens_.backupContainer) screens_.backupContainer->setMainUI();
    } else if (channel == "LocalBackupSet") {
      // The console's set has to be in place before the tree reloads from disk. The result is not
      // needed, since the reload goes ahead with the kept set too.
      takeTemporaryLocalBackupSet();
      reloadLocalBackupSet();
      // The set now in place (the console's, or the kept one) is the one to size.
      const std::string setPath = host_.pathForApplicationFile(dispatch_detail::kLocalBackupsetPathId);
      if (auto set = dispatch_detail::readSet(setPath)) {
        if (screens_.localBackup && screens_.localBackup->tvCtrl())
          screens_.localBackup->tvCtrl()->saveBackupSetForSizeCalculation(*set, false);
      }
      if (screens_.localBackup) {
        screens_.localBackup->readBackupSetFromFile("LocalBackupSet");
        screens_.localBackup->reloadLocalBackupSetView();
      }
    }
    return;
  }
  const std::string channel = text(data, "ChannelType");
  if (channel == "OnlineBackupSet") {
    reloadOnlineBackupSet();
    if (screens_.backupSet) {
      screens_.backupSet->readBackupSetFromFile("OnlineBackupSet");
      screens_.backupSet->reloadBackupsetView();
    }
  } else if (channel == "LocalBackupSet") {
    // As in the "PropChannelType" branch, the move comes before the reload; here the set is not
    // sent for size calculation.
    takeTemporaryLocalBackupSet();
    reloadLocalBackupSet();
    if (screens_.localBackup) {
      screens_.localBackup->readBackupSetFromFile("LocalBackupSet");
      screens_.localBackup->reloadLocalBackupSetView();
    }
  } else if (channel == "Settings") {
    remoteSettings(data);
  } else if (channel == "Scheduler") {
    if (screens_.scheduler) {
      screens_.scheduler->setSchedulerUIOnSelectionChange();
      screens_.scheduler->lockSchedulerDetails();
    }
  } else if (channel == "LogChannel") {
    const std::string destination = readRemoteText("destDrive").value_or("");
    // An empty destination skips the path check and is passed on as empty text, because
    // confinedPath would refuse it. A refused path ends the handling, so neither screen changes.
    const auto confined = destination.empty() ? std::optional<std::string>("") : confinedPath(destination);
    if (!confined) {
      host_.trace(platform::format("Refused the console's local backup destination %@\n", destination));
      return;
    }
    // Only the last part of the path is shown: "/Volumes/Disk" gives "Disk".
    if (screens_.localBackup) screens_.localBackup->setLocalBackupUI(platform::Paths::lastComponent(*confined));
    if (screens_.restore) screens_.restore->addDestinationsToPopupButton();
  } else if (channel == "RestoreChannel") {
    const std::string destination = readRemoteText("RestorePath").value_or("");
    // The same check as for the backup destination, but the restore screen is given the whole path
    // rather than its last part.
    const auto confined = destination.empty() ? std::optional<std::string>("") : confinedPath(destination);
    if (!confined) {
      host_.trace(platform::format("Refused the console's restore destination %@\n", destination));
      return;
    }
    if (screens_.restore) screens_.restore->setRestoreDestination(*confined);
  } else if (channel == "RefreshRestoreTreeView") {
    refreshRestoreTree(data);
  } else if (channel == "StartStop") {
    if (screens_.scheduler) screens_.scheduler->setIsDirtyWindow(false);
    if (screens_.settings) screens_.settings->setIsDirtyWindow(false);
    if (screens_.login) {
      screens_.login->showLoginAsDiffUserButton();
      screens_.login->blockProfile();
    }
  } else if (channel == "UpdateLockDetails") {
    lockDetails(text(data, "tabType"));
  }
}

}  // namespace velmor::app
