/*
 * Runs one editing session of the local backup set, from open() through a modal window to Save,
 * Cancel or close. Opening sets a copy of the set file aside; Save lets the tree write and drops
 * the copy, while the other two put the set back from it and reload the tree. open_ tells whether
 * a session is still unfinished, and a generation counter keeps an old notice timer from acting on
 * a newer session.
 */
#include "app/backup/LocalTreeViewController.h"

#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace localtree_detail {

constexpr auto kNoticeTime = std::chrono::milliseconds(2000);

}  // namespace localtree_detail

LocalTreeViewController::LocalTreeViewController(FileSystemTreeController& tree, LocalTreeViewHost& host,
                                                 const VDSupportFileManager& files, Scheduler scheduler)
    : tree_(tree), host_(host), files_(files), scheduler_(std::move(scheduler)) {
  if (!scheduler_) {
    scheduler_ = [](std::chrono::milliseconds delay, std::function<void()> block) {
      platform::DispatchQueue::main()->asyncAfter(delay, std::move(block));
    };
  }
}

void LocalTreeViewController::open() {
  // The copy is taken before the tree reads the set, byte for byte; an older copy left behind is replaced.
  const std::string setFile = filePath(BackupSetFiles::kLocalBackupsetPath);
  const std::string copy = filePath(kTempLocalBackupsetPath);
  const auto bytes = platform::SecureFile::readAll(setFile, platform::SecureFile::kListFileBytes);
  hadSetFile_ = bytes.has_value();
  if (!copy.empty()) {
    // The copy lies beside the set file, in the account's folder the set file is in.
    if (bytes) {
      platform::SecureFile::writeAtomically(copy, *bytes, 0600);
    } else {
      platform::SecureFile::remove(copy);
    }
  }
  // Set before the tree is touched, so that a save it reports during the session does not make the
  // tab read the set again.
  open_ = true;
  tree_.refreshLocalView();
  tree_.remoteLoadDataFromDisk();
  dismissSaveChanges();
  if (window_) {
    // Blocks until the window is gone. Each button handler clears open_, so the test after it
    // skips the restore when one has run; without it, a set saved for the first time would be
    // deleted again.
    window_->runModal();
    // A window closed by other means than its buttons leaves no copy either.
    if (open_) closebuttonPressed(false);
  }
}

void LocalTreeViewController::closeWindow() {
  open_ = false;
  if (window_) window_->close();
}

void LocalTreeViewController::removeWorkingCopy() {
  const std::string copy = filePath(kTempLocalBackupsetPath);
  if (!copy.empty()) platform::SecureFile::remove(copy);
}

void LocalTreeViewController::restoreFromWorkingCopy() {
  const std::string setFile = filePath(BackupSetFiles::kLocalBackupsetPath);
  const std::string copy = filePath(kTempLocalBackupsetPath);
  if (hadSetFile_) {
    if (const auto bytes = platform::SecureFile::readAll(copy, platform::SecureFile::kListFileBytes)) {
      const auto now = platform::SecureFile::readAll(setFile, platform::SecureFile::kListFileBytes);
      // Written only when the bytes differ, so a session without edits leaves the file untouched.
      if (!now || *now != *bytes) platform::SecureFile::writeAtomically(setFile, *bytes, 0600);
    }
  } else {
    platform::SecureFile::remove(setFile);
  }
  removeWorkingCopy();
}

void LocalTreeViewController::saveChanges() {
  const std::string sizes = filePath(BackupSetFiles::kLocalBackupsetSizePath);
  const auto before = platform::PropertyList::readDictionary(sizes);
  tree_.saveDataToDisk();
  const auto after = platform::PropertyList::readDictionary(sizes);
  // A size file that appears or changes counts as a new set; one that cannot be read after saving
  // sends nothing.
  if (after && (!before || *before != *after)) {
    host_.sendData({{"type", "BackupSetChanged"},
                    {"data",
                     {{"Profile", host_.consoleUserName()},
                      {"UserName", host_.accountUserName()},
                      {"ChangeType", "Local"}}}},
                   0);
  }
  closeWindow();
  removeWorkingCopy();
  host_.readLocalBackupSet();
  host_.updateDetailsServer("LocalBackupSet");
  if (window_) window_->setSaveEnabled(false);
  host_.setSaveChangesBoxHidden(false);
  const std::uint64_t generation = ++noticeGeneration_;
  std::weak_ptr<bool> alive = alive_;
  // The weak pointer is tested first, because the block may outlive this object. Reopening the
  // window after 1 s raises the generation, so the timer due at 2 s finds another number and
  // leaves the new session alone.
  scheduler_(localtree_detail::kNoticeTime, [this, alive, generation] {
    if (!alive.expired() && generation == noticeGeneration_) dismissSaveChanges();
  });
}

void LocalTreeViewController::cancelChanges() {
  closeWindow();
  // The file must be back before the tree loads from disk, or the tree would keep the discarded
  // edits.
  restoreFromWorkingCopy();
  tree_.refreshLocalView();
  tree_.loadDataFromDisk();
  host_.updateDetailsServer("LocalBackupSet");
}

void LocalTreeViewController::closebuttonPressed(bool withSender) {
  closeWindow();
  restoreFromWorkingCopy();
  if (withSender) tree_.RefreshWithoutinitialize();
  tree_.loadDataFromDisk();
  tree_.refreshLocalView();
}

void LocalTreeViewController::BackupSetSavedAtPath(const std::string& /*path*/) {
  if (!open_) host_.readLocalBackupSet();
}

void LocalTreeViewController::dismissSaveChanges() {
  // Makes any pending notice timer stale, whoever calls this.
  ++noticeGeneration_;
  if (window_) window_->setSaveEnabled(true);
  host_.setSaveChangesBoxHidden(true);
}

}  // namespace velmor::app
