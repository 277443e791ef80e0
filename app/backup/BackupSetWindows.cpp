/*
 * Runs the two backup-set windows, online and network-drive, from opening to saving or cancelling.
 * openModal notes the set on disk and blocks in the window's modal loop; the save and cancel
 * methods are called meanwhile and end that loop by closing the window. A save writes the tree to
 * disk, tells the daemon if the size file changed and shows a timed notice. On dedup servers an
 * online save also compares the new set with the noted one to decide whether to enumerate again.
 */
#include "app/backup/BackupSetWindows.h"

#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace setwindows_detail {

constexpr auto kNoticeTime = std::chrono::milliseconds(2000);

}  // namespace setwindows_detail

BackupSetWindows::BackupSetWindows(Parts parts, Screens& screens, const VDSupportFileManager& files,
                                   Scheduler scheduler)
    : parts_(parts), countdown_(parts.state, parts.host), screens_(screens), files_(files), scheduler_(std::move(scheduler)) {
  // Without a scheduler from the caller, delayed blocks run on the main queue; a caller may pass
  // its own to control the time.
  if (!scheduler_) {
    scheduler_ = [](std::chrono::milliseconds delay, std::function<void()> block) {
      platform::DispatchQueue::main()->asyncAfter(delay, std::move(block));
    };
  }
}

std::optional<platform::PlistDict> BackupSetWindows::readSizes(ApplicationFileId id) const {
  return platform::PropertyList::readDictionary(filePath(id));
}

// A file that cannot be read, or that holds no array, gives an empty set, so callers cannot tell
// it from a set without entries.
std::set<std::string> BackupSetWindows::readSet(const std::string& path) const {
  std::set<std::string> set;
  const auto value = platform::PropertyList::readFile(path);
  if (const auto* list = value ? value->asArray() : nullptr)
    for (const auto& item : *list) set.insert(item.stringValue());
  return set;
}

void BackupSetWindows::dismissSaveChanges() {
  // Raising the generation makes a pending timer of an earlier notice do nothing when it fires.
  ++noticeGeneration_;
  for (BackupSetWindowView* view : {onlineWindow_, networkWindow_})
    if (view) view->setSaveEnabled(true);
  screens_.setSaveChangesBoxHidden(true);
}

void BackupSetWindows::showSavedNotice() {
  screens_.setSaveChangesBoxHidden(false);
  // Each notice gets its own number. If a save at 0 s takes 5 and another at 1 s takes 6, the
  // timer at 2 s finds 5 outdated and the one at 3 s hides the box.
  const std::uint64_t generation = ++noticeGeneration_;
  std::weak_ptr<bool> alive = alive_;
  scheduler_(setwindows_detail::kNoticeTime, [this, alive, generation] {
    // alive is tested first, because generation numbers can be read only while this object still
    // exists.
    if (!alive.expired() && generation == noticeGeneration_) dismissSaveChanges();
  });
}

void BackupSetWindows::openModal(Kind kind, FileSystemTreeController* tree) {
  dismissSaveChanges();
  parts_.enumeration.setEnumNow(false);
  isSaveChanges_ = false;
  const std::string setFile =
      parts_.state.mBackupSetFilePath.empty() ? filePath(BackupSetFiles::kBackupsetPath) : parts_.state.mBackupSetFilePath;
  // Noted before the window runs, since saveChanges compares the saved set with it; it is valid
  // only until the window closes and is reset below.
  backupSetFiles_ = readSet(setFile);
  if (tree) {
    tree->refreshLocalView();
    tree->loadDataFromDisk();
  }
  screens_.reloadSetTable(Kind::kOnline);
  BackupSetWindowView* view = window(kind);
  if (view) {
    screens_.setTableTimersPaused(true);
    // Blocks until the window is closed, so the table timers stay paused for that whole time.
    view->runModal();
    screens_.setTableTimersPaused(false);
    windowWillClose(kind);
  }
  backupSetFiles_.reset();
  screens_.setMainUI();
}

void BackupSetWindows::changeBackupset() { openModal(Kind::kOnline, online_); }

void BackupSetWindows::changeBackupSetMappedDrive() { openModal(Kind::kNetworkDrive, network_); }

void BackupSetWindows::windowWillClose(Kind kind) { screens_.reloadSetTable(kind); }

// Equal contents before and after send nothing. A size file that could not be read before but can
// be read now counts as a change.
void BackupSetWindows::reportChange(const std::optional<platform::PlistDict>& before, ApplicationFileId after) {
  const auto now = readSizes(after);
  // An unreadable size file after the save tells the daemon nothing; the console hears of it all the same.
  if (!now || filePath(after).empty() || (before && *before == *now)) return;
  parts_.host.sendData({{"type", "BackupSetChanged"},
                        {"data",
                         {{"Profile", parts_.host.consoleUserName()},
                          {"UserName", parts_.host.accountUserName()},
                          {"ChangeType", "Online"}}}},
                       0);
}

void BackupSetWindows::finish(Kind kind) {
  if (BackupSetWindowView* view = window(kind)) {
    view->setPleaseWait("");
    view->close();
  }
  screens_.setMainUI();
}

void BackupSetWindows::saveChanges() {
  parts_.enumeration.setEnumNow(false);
  if (!online_) return finish(Kind::kOnline);
  std::set<std::string> selection;
  // Network-drive paths are left out, so the comparison below concerns the online set alone.
  for (const auto& path : online_->mController().getMaskedBackupSet())
    if (!online_->isNetworkDrivePath(path)) selection.insert(path);
  // An empty selection never counts as unchanged, even when the stored set is empty too.
  const bool unchanged = !selection.empty() && selection == readSet(filePath(BackupSetFiles::kBackupsetPath));
  BackupTabHost& host = parts_.host;
  const bool dedup = host.isDedupServer() && host.dedupStatusOn();
  if (dedup && !unchanged && screens_.isAnyBackupRinning()) {
    BackupTabHost::Panel question;
    question.message = std::string(kRestartQuestion);
    question.defaultTitle = "Yes";
    question.alternateTitle = "No";
    // Asked before anything is written: No closes the window with the set on disk as it was.
    if (host.showPanel(question) != 1) return finish(Kind::kOnline);
    parts_.enumeration.setEnumNow(true);
  }
  // The size file that the save rewrites is compared with itself: the dedup set's for dedup accounts.
  const ApplicationFileId sizes =
      host.isDedupServer() ? BackupSetFiles::kDedupBackupsetSize : BackupSetFiles::kBackupsetSizePath;
  // Has to be read before saveDataToDisk, or there would be no old state left to compare.
  const auto before = readSizes(sizes);
  isSaveChanges_ = true;
  if (onlineWindow_) onlineWindow_->setSaveEnabled(false);
  online_->saveDataToDisk();
  reportChange(before, sizes);
  host.updateDetailsServer("OnlineBackupSet");
  showSavedNotice();
  if (host.isDedupServer()) {
    const std::string setFile = parts_.state.mBackupSetFilePath.empty() ? filePath(BackupSetFiles::kBackupsetPath)
                                                                        : parts_.state.mBackupSetFilePath;
    const std::set<std::string> saved = readSet(setFile);
    // Nothing is enumerated again when the set on disk equals the one noted at opening. If it was
    // {A} and is now {A, B}, the enumeration starts; a set that became empty stops the countdown
    // first.
    if ((backupSetFiles_ && saved == *backupSetFiles_) || unchanged) {
      if (onlineWindow_) onlineWindow_->setSaveEnabled(true);
    } else {
      if (saved.empty()) countdown_.invalidateSecondsTimer();
      parts_.enumeration.startEnumerationForFiles(std::nullopt);
    }
  }
  finish(Kind::kOnline);
}

// Reloading the tree from disk drops the edits that were not saved.
void BackupSetWindows::cancelChanges() {
  if (online_) {
    online_->refreshLocalView();
    online_->loadDataFromDisk();
  }
  screens_.reloadSetTable(Kind::kOnline);
  if (onlineWindow_) {
    onlineWindow_->setPleaseWait("");
    onlineWindow_->close();
  }
}

void BackupSetWindows::saveNetworkDriveChanges() {
  parts_.enumeration.setEnumNow(false);
  const auto before = readSizes(BackupSetFiles::kBackupsetSizePath);
  isSaveChanges_ = true;
  if (networkWindow_) networkWindow_->setSaveEnabled(false);
  if (network_) network_->saveDataToDisk();
  // The online tree is reloaded only after the network tree has been saved, so it reads the files
  // as they are after that save.
  if (online_) {
    online_->refreshLocalView();
    online_->loadDataFromDisk();
  }
  reportChange(before, BackupSetFiles::kBackupsetSizePath);
  parts_.host.updateDetailsServer("OnlineBackupSet");
  showSavedNotice();
  if (networkWindow_) {
    networkWindow_->setPleaseWait("");
    networkWindow_->close();
  }
}

// No tree is reloaded here; openModal does that at the next opening, which drops the unsaved
// edits.
void BackupSetWindows::cancelNetworkBackepSetWindow() {
  if (networkWindow_) networkWindow_->close();
}

void BackupSetWindows::closeBackupsetWindow() {
  if (onlineWindow_) {
    onlineWindow_->setPleaseWait("");
    onlineWindow_->close();
  }
}

}  // namespace velmor::app
