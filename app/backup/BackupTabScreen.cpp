/*
 * Keeps the Backup tab's screen state: the computer-name line, the switch between the progress
 * panel and the set view, and the notice posted to the monitor. Nearly everything is written as
 * flags and texts into the shared BackupTabState, with calls to the host for what lies outside the
 * tab. backupInitialise() starts a one-second timer whose ticks run updateOpLabel(), and
 * editBackupLocation() stops it. toggleProgressView() is the way in and out of the progress panel,
 * and the flags it sets decide what the next tick does to the name line.
 */
#include "app/backup/BackupTabScreen.h"

#include <cstdlib>
#include <filesystem>

#include "app/backup/BackupBandwidth.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace {

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  // Text of blanks alone has no first character to cut from, so it ends here as empty.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The day of a session file named "month-day-year-hours-minutes-seconds"; empty for a name of fewer parts.
std::string dayOfSessionFile(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  std::vector<std::string> parts;
  std::size_t from = 0;
  // Stops after three parts, so "aa-bb-cc-dd" gives "aa-bb-cc". With "aa-bb-cc" the dashes run out
  // after two parts, and the rest of the name becomes the third.
  for (std::size_t dash; parts.size() < 3 && (dash = name.find('-', from)) != std::string::npos;
       from = dash + 1)
    parts.push_back(trimmed(name.substr(from, dash - from)));
  if (parts.size() < 2) return {};
  if (parts.size() == 2) parts.push_back(trimmed(name.substr(from)));
  return parts[0] + "-" + parts[1] + "-" + parts[2];
}

}  // namespace

BackupTabScreen::~BackupTabScreen() {
  // The timer's block holds this object's pointer, so a tick after destruction would reach a dead
  // object.
  if (state_.nameTimerRunning) host_.stopNameTimer();
}

std::string BackupTabScreen::machineFolderName() const {
  const std::string name = host_.mpcName();
  // Drops the name's first character, whatever it is: "/Office" gives "Office". An empty name is
  // returned as it is, because substr(1) on it would throw.
  return name.empty() ? name : name.substr(1);
}

void BackupTabScreen::showNameLine() {
  state_.nameLineShown = true;
  state_.nameLabelBefore = kNameBefore;
  state_.nameLabelAfter = kNameAfter;
}

void BackupTabScreen::backupInitialise() {
  showNameLine();
  state_.nameEditing = false;
  state_.locationButtonEnabled = host_.accountPlanType() != "Unlimited";
  state_.opLabel = machineFolderName();
  state_.nameTimerRunning = true;
  host_.startNameTimer([this] { updateOpLabel(); });
}

// Runs on each tick of the name timer. While disconnected it clears the label, so that the first
// non-empty name afterwards differs from it and setOpLabel() shows the line again.
void BackupTabScreen::updateOpLabel() {
  if (host_.isDisconnected()) {
    state_.opLabel.clear();
    state_.nameLineShown = false;
    state_.nameEditing = false;
    state_.locationButtonEnabled = false;
    return;
  }
  setOpLabel(machineFolderName());
  // The line stands whenever the set view is in front (a backup's end folds its progress view away).
  if (state_.panel.collapsed && !state_.nameEditing && !state_.nameLineShown) showNameLine();
}

void BackupTabScreen::setOpLabel(const std::string& name) {
  if (state_.opLabel == name) return;
  state_.opLabel = name;
  // A name coming back after a disconnect brings its line back.
  if (!state_.nameEditing) showNameLine();
}

void BackupTabScreen::editBackupLocation() {
  // A tick during editing would overwrite opLabel with the stored name, so the timer stops first.
  // nameEditing also keeps setOpLabel() from putting the usual texts back; backupInitialise()
  // clears it and starts the timer again.
  if (state_.nameTimerRunning) host_.stopNameTimer();
  state_.nameTimerRunning = false;
  state_.nameEditing = true;
  state_.nameLabelBefore = "Application is configured to backup to";
  state_.nameLabelAfter = " folder";
}

bool BackupTabScreen::saveBackupLocation(const std::string& name) {
  // The daemon stores the backup under this folder name: it must stay one folder of the account's area.
  const std::string account = host_.accountUserName();
  const std::string file = host_.multiplePCStateFilePath();
  if (account.empty() || file.empty() || !platform::Paths::isSingleComponent(name)) {
    host_.trace("The computer folder name was not saved: " + name);
    return false;
  }
  return platform::LockedPlist::update(file, [&](platform::PlistDict& all) {
    platform::PlistValue& slot = all[account];
    // An account without an entry, or with one that is not a dictionary, gets an empty dictionary
    // here, so the dereference below is valid. Other keys of an existing entry are kept.
    if (!slot.asDict()) slot = platform::PlistValue(platform::PlistDict{});
    platform::PlistDict& entry = *slot.asDict();
    entry["EnableMultipleMacBackupKey"] = platform::PlistValue("1");
    entry["MultipleMacFolderName"] = platform::PlistValue(name);
  });
}

void BackupTabScreen::showProgressView() {
  // Shown, the panel's bandwidth is the limit stored now, however the settings changed it meanwhile.
  if (state_.mBackupRunning) refreshBandwidth();
  state_.nameLineShown = false;
  state_.locationButtonEnabled = false;
  // The small progress display is shown here in one case: a network-drive backup whose
  // mapped-drive box is hidden and whose layout file says "NO" for both keys. A missing file, key
  // or other value leaves it hidden.
  bool mini = false;
  if (state_.isNetworkDriveBackup && host_.mappedDriveBoxHidden()) {
    const std::string file = host_.expandCollapseFilePath();
    const auto layout = file.empty() ? std::nullopt : platform::PropertyList::readDictionary(file);
    const auto is = [&](const char* key, const char* value) {
      if (!layout) return false;
      const auto found = layout->find(key);
      return found != layout->end() && found->second.stringValue() == value;
    };
    mini = is("IsExpanded", "NO") && is("IsMappedDriveSelectedForBackup", "NO");
  }
  host_.setMiniProgressHidden(!mini);
  state_.bandwidthButtonEnabled = false;
  state_.excludeButtonEnabled = false;
  state_.settingsButtonEnabled = false;
  state_.reportButtonEnabled = false;
}

void BackupTabScreen::refreshBandwidth() {
  const BackupBandwidth bandwidth(host_);
  const std::string value = bandwidth.getBandwidthThrottleVal();
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  // When strtol reads no number, end stays at the start of the text and 100 is shown. An empty
  // value thus gives 100, while "40" gives 40.
  const int shown = end == value.c_str() ? 100 : static_cast<int>(number);
  bandwidthThrottleValueDidChanged(state_, shown, bandwidth.getCurrentBandwidthThrottleValKey());
  host_.trace(platform::format("The progress view's bandwidth: %ld %%", static_cast<long>(shown)));
}

void BackupTabScreen::showBackupProgress() {
  if (state_.isNetworkDriveBackup || state_.isNetworkDriveBackupRunning)
    state_.mappedDriveProgressBoxShown = true;
  else
    state_.progressBoxShown = true;
  // Cleared along with the name line that showProgressView() hides; were it still set, the next
  // updateOpLabel() tick would bring that line back.
  state_.panel.collapsed = false;
  host_.resetFrameForBackupType("Online", true);
  showProgressView();
}

void BackupTabScreen::hideBackupProgress() {
  state_.progressBoxShown = false;
  host_.resetFrameForBackupType("Online", false);
}

void BackupTabScreen::hideNetworkDriveBackupProgress() { state_.mappedDriveProgressBoxShown = false; }

void BackupTabScreen::toggleProgressView(bool hidden) {
  if (!hidden) {
    showBackupProgress();
    return;
  }
  state_.panel.collapsed = true;
  if (!host_.isDisconnected()) {
    // setOpLabel() returns early when the name is unchanged, so the line is shown explicitly
    // afterwards.
    setOpLabel(machineFolderName());
    showNameLine();
  }
  if (state_.mBackupRunning) {
    // The folder must not change under a running backup, so its button stays off while the others,
    // turned off by showProgressView(), come back.
    state_.locationButtonEnabled = false;
    state_.bandwidthButtonEnabled = true;
    state_.excludeButtonEnabled = true;
    state_.settingsButtonEnabled = true;
    state_.reportButtonEnabled = true;
  } else {
    state_.locationButtonEnabled = host_.accountPlanType() != "Unlimited";
  }
  host_.setMiniProgressHidden(false);
  hideBackupProgress();
  hideNetworkDriveBackupProgress();
}

void BackupTabScreen::customProgressBtnAction() {
  state_.isCustomBtnTap = true;
  showBackupProgress();
}

void BackupTabScreen::showCircularProgress(BackupTabState& state) {
  // A network-drive backup leaves the status line and timer info as they are.
  if (state.isNetworkDriveBackup) return;
  state.statusLineShown = false;
  state.timerInfoShown = false;
  state.timerInfoToolTip.clear();
}

void BackupTabScreen::hideCircularProgress() {
  // The status line returns while the set is being enumerated, unless an online backup is running.
  // With mBackupRunning and isNetworkDriveBackup both true it still returns.
  if (state_.isBackupsetEnumerationInProgress && (!state_.mBackupRunning || state_.isNetworkDriveBackup)) {
    state_.statusLineShown = true;
    state_.timerInfoShown = false;
    state_.timerInfoToolTip.clear();
  }
  state_.onlineCircularShown = false;
  state_.onlineCircularValue = 0;
}

void BackupTabScreen::BackupSetSavedAtPath(const std::string& path) {
  std::filesystem::path file(path);
  // The network-drive set's file is swapped for its neighbour: "/a/NetworkDriveBackupSet.plist" is
  // stored as "/a/backupReferenceFile.plist". The path is set before the table reloads, so a
  // backupSet() call during the reload reads the new file.
  if (file.filename() == "NetworkDriveBackupSet.plist")
    file = file.parent_path() / "backupReferenceFile.plist";
  state_.mBackupSetFilePath = file.string();
  host_.reloadOnlineSetTable();
}

std::optional<std::vector<std::string>> BackupTabScreen::backupSet() const {
  // No path saved yet gives nullopt, the same answer as a missing or unreadable file; an empty
  // list means a set that was read and holds nothing.
  if (state_.mBackupSetFilePath.empty()) return std::nullopt;
  return host_.readSetFile(state_.mBackupSetFilePath);
}

void BackupTabScreen::bandwidthThrottleValueDidChanged(BackupTabState& state, int value, const std::string& key) {
  state.bandwidthValue = value;
  state.bandwidthKey = key;
}

nlohmann::json BackupTabScreen::logNotificationUserInfo(const std::string& operation,
                                                        const std::string& status,
                                                        const std::string& startTime,
                                                        const std::string& endTime) const {
  // The counts travel as strings. The keys added further down are left out when they have no
  // value, so a reader must expect them to be absent.
  nlohmann::json info = {{"opType", operation},
                         {"Status", status},
                         {"TotalFileCount", std::to_string(state_.mTotalFileCount)},
                         {"SyncFileCount", "0"},
                         {"StartTime", startTime}};
  // The cleanup's deletions point to the cleanup's own log, not to the last backup's.
  const std::string& logFile = operation == "Delete" && !archiveCleanupSessionFile_.empty()
                                   ? archiveCleanupSessionFile_
                               : !state_.mBackupSessionFilePath.empty() ? state_.mBackupSessionFilePath
                                                                        : archiveCleanupSessionFile_;
  // A "Delete" prefers the cleanup's log and falls back to the backup's; other operations prefer
  // the backup's and fall back to the cleanup's. With neither, both log keys are missing.
  if (!logFile.empty()) {
    info["logFilePath"] = logFile;
    if (const std::string day = dayOfSessionFile(logFile); !day.empty()) info["logfile"] = day;
  }
  // The duration runs from the online log's own start time, not from the startTime argument, which
  // is sent on unchanged as "StartTime".
  if (const std::string started = host_.onlineLogStartTime(); !started.empty())
    info["duration"] = velmor::DKUtility::getSessionDurationWithStartDate(started, endTime);
  if (const std::string account = host_.accountUserName(); !account.empty()) info["username"] = account;
  return info;
}

void BackupTabScreen::postLogNotification(const std::string& operation, const std::string& object,
                                          const std::string& status, const std::string& startTime,
                                          const std::string& endTime) {
  host_.postMonitorLogNotice(object, logNotificationUserInfo(operation, status, startTime, endTime));
}

}  // namespace velmor::app
