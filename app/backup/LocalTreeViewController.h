// The local set window: the tree of the computer's files for the local backup set, with Save, Cancel and
// the window's close button. The set file the daemon and the schedules read is written at Save only; the
// copy taken at opening (the working copy file) undoes nothing on disk until then, and every way of
// closing deletes it, so neither a crash nor a close leaves a half-made edit as the set. Save tells the
// daemon ("BackupSetChanged", "Local") when the set's size file changed. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/backup/BackupSetWindowView.h"
#include "app/backup/FileSystemTreeController.h"
#include "app/backup/LocalTreeViewHost.h"

namespace velmor::app {

class LocalTreeViewController {
 public:
  static constexpr ApplicationFileId kTempLocalBackupsetPath = 22;
  using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  LocalTreeViewController(FileSystemTreeController& tree, LocalTreeViewHost& host, const VDSupportFileManager& files,
                          Scheduler scheduler = {});

  void setWindow(BackupSetWindowView* window) { window_ = window; }
  FileSystemTreeController& fileSystemController() { return tree_; }

  // The Local backup tab's change-set action: the tree rebuilt from the set files, the working copy
  // taken, the window run modally.
  void open();
  void saveChanges();
  void cancelChanges();
  // The window's close button, or (without sender) the window closed by the program: the set file is as it
  // was at opening and the tree reads it again.
  void closebuttonPressed(bool withSender);
  // The tree saved its set: the Local tab re-reads it unless the window is open (it re-reads at Save).
  void BackupSetSavedAtPath(const std::string& path);
  void dismissSaveChanges();

 private:
  // None when the resource gives no absolute path.
  std::string filePath(ApplicationFileId id) const {
    std::string location = files_.pathForApplicationFile(id);
    return location.starts_with('/') ? location : std::string();
  }
  void closeWindow();
  // File 21 as it was at opening, from the working copy; then the copy goes.
  void restoreFromWorkingCopy();
  void removeWorkingCopy();

  FileSystemTreeController& tree_;
  LocalTreeViewHost& host_;
  const VDSupportFileManager& files_;
  Scheduler scheduler_;
  BackupSetWindowView* window_ = nullptr;
  bool open_ = false;
  bool hadSetFile_ = false;
  std::uint64_t noticeGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
