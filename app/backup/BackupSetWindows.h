// The Backup tab's set windows: the modal windows in which the online set and the network-drive set are
// changed on the tree of the computer's files, saving or dropping the edits, telling the daemon
// ("BackupSetChanged") and the web console of a saved change, and for dedup accounts the scan the change
// asks for. The tab makes one over its state, host, enumeration requests and countdown, and calls the
// operations from its buttons (its own countdown object stops the tab's countdown). Holds everything as
// references the tab keeps alive. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/backup/BackupCountdown.h"
#include "app/backup/BackupSetWindowView.h"
#include "app/backup/BackupTabHost.h"
#include "app/backup/BackupTabState.h"
#include "app/backup/EnumerationRequests.h"
#include "app/backup/FileSystemTreeController.h"

namespace velmor::app {

class BackupSetWindows {
 public:
  enum class Kind { kOnline, kNetworkDrive };

  // The screens around the windows. Defaults do nothing.
  class Screens {
   public:
    virtual ~Screens() = default;
    // The tab list's changes-saved notice.
    virtual void setSaveChangesBoxHidden(bool /*hidden*/) {}
    // The dedup container lays its main view out again.
    virtual void setMainUI() {}
    // The set table of the kind re-reads its files and reloads its rows.
    virtual void reloadSetTable(Kind /*kind*/) {}
    // The set tables' refresh timers stand still while a window is modal.
    virtual void setTableTimersPaused(bool /*paused*/) {}
    virtual bool isAnyBackupRinning() const { return false; }
  };
  struct Parts {
    BackupTabState& state;
    BackupTabHost& host;
    EnumerationRequests& enumeration;
  };
  // Runs a block after a delay on the main thread; the default posts to the main queue.
  using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  static constexpr std::string_view kRestartQuestion =
      "Backupset content is changed during ongoing backup operation. Do you like to restart backup with "
      "existing change?";

  BackupSetWindows(Parts parts, Screens& screens, const VDSupportFileManager& files, Scheduler scheduler = {});

  void setTrees(FileSystemTreeController* online, FileSystemTreeController* networkDrive) {
    online_ = online;
    network_ = networkDrive;
  }
  void setWindow(Kind kind, BackupSetWindowView* window) { (kind == Kind::kOnline ? onlineWindow_ : networkWindow_) = window; }

  // The online set window: open (modal), Save, Cancel.
  void changeBackupset();
  void saveChanges();
  void cancelChanges();
  // The network-drive set window.
  void changeBackupSetMappedDrive();
  void saveNetworkDriveChanges();
  void cancelNetworkBackepSetWindow();
  // A set window closes.
  void windowWillClose(Kind kind);
  // The daemon's deletion counts arrived: the online window closes.
  void closeBackupsetWindow();
  // Save enabled again and the changes-saved notice hidden.
  void dismissSaveChanges();

  bool isSaveChanges() const { return isSaveChanges_; }

 private:
  BackupSetWindowView* window(Kind kind) const { return kind == Kind::kOnline ? onlineWindow_ : networkWindow_; }
  // None when the resource gives no absolute path.
  std::string filePath(ApplicationFileId id) const {
    std::string location = files_.pathForApplicationFile(id);
    return location.starts_with('/') ? location : std::string();
  }
  std::optional<platform::PlistDict> readSizes(ApplicationFileId id) const;
  std::set<std::string> readSet(const std::string& path) const;
  // Sends "BackupSetChanged" when the size file changed with the save.
  void reportChange(const std::optional<platform::PlistDict>& before, ApplicationFileId after);
  void showSavedNotice();
  void finish(Kind kind);
  void openModal(Kind kind, FileSystemTreeController* tree);

  Parts parts_;
  BackupCountdown countdown_;
  Screens& screens_;
  const VDSupportFileManager& files_;
  Scheduler scheduler_;
  FileSystemTreeController* online_ = nullptr;
  FileSystemTreeController* network_ = nullptr;
  BackupSetWindowView* onlineWindow_ = nullptr;
  BackupSetWindowView* networkWindow_ = nullptr;
  bool isSaveChanges_ = false;
  // The online set as read when a window opened; lives as long as its modal loop.
  std::optional<std::set<std::string>> backupSetFiles_;
  // A newer notice makes an older pending dismissal moot.
  std::uint64_t noticeGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
