// What the Local backup tab asks of the program around it: the shell's account facts, flags and tab-list
// progress, the neighbouring screens (the Backup tab, the settings and exclusion screens, the schedule
// editor, the Restore tab), its message panels, later work on the main queue, and the facts of the
// destination volume. The shell implements it; tests record it. Every default answers as a program with
// nothing signed in and nothing mounted would. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"
#include "platform/Paths.h"

namespace velmor::app {

class LocalBackupTabHost : public CoreOperationSender {
 public:
  // A message panel: its text, title, buttons (an empty alternate title hides that button) and, when not
  // empty, the image shown in place of the application's icon.
  struct Panel {
    std::string message;
    std::string title;
    std::string defaultTitle = "OK";
    std::string alternateTitle;
    std::string image;
  };

  // --- the shell ---
  // A client-link message written with the tag.
  virtual void sendData(const nlohmann::json& /*message*/, int /*tag*/) {}
  virtual std::string loggedInProfileName() const { return {}; }
  virtual std::string consoleUserName() const { return {}; }
  virtual std::string accountUserName() const { return {}; }
  virtual std::string accountPlanType() const { return {}; }
  virtual bool isDedupUser() const { return false; }
  virtual bool isDedupServer() const { return false; }
  // "ApplicationFullName": every panel's title unless it names another.
  virtual std::string applicationFullName() const { return {}; }
  virtual bool reIndexInProgress() const { return false; }
  virtual bool diskEjectedWhileBackup() const { return false; }
  virtual void setDiskEjectedWhileBackup(bool /*ejected*/) {}
  virtual void setOperationActive(bool /*active*/) {}
  virtual void setBackupOrDeleteInProgress(bool /*running*/) {}
  virtual void showEncryptionAlert() {}
  virtual void trace(const std::string& /*line*/) {}
  // The tab list's mini progress and refresh guide.
  virtual void setMiniPercentage(const std::string& /*text*/) {}
  virtual void setMiniProgressHidden(bool /*hidden*/) {}
  virtual void setDisplayRefreshGuide(bool /*shown*/) {}
  // The progress panel of the shell.
  virtual void setProgressPanelMessage(const std::string& /*text*/) {}
  virtual void setProgressPanelButtonsHidden(bool /*hidden*/) {}

  // --- the neighbouring screens ---
  virtual bool onlineBackupRunning() const { return false; }
  virtual bool networkDriveBackupRunning() const { return false; }
  virtual void setBackupLocationButtonEnabled(bool /*enabled*/) {}
  virtual void setComputerNameFieldEnabled(bool /*enabled*/) {}
  virtual void reloadExclusionTables() {}
  // The schedule editor with the local backup type selected.
  virtual void scheduleLocalBackupNow() {}
  virtual bool restoreSourceIsOnline() const { return true; }
  // The Restore tab's refresh, with an empty text as argument or none.
  virtual void refreshRestore(const std::optional<std::string>& /*argument*/) {}
  // The used space of the destination read again.
  virtual void updateLocalBackupUsedSpace() {}

  // --- panels and time ---
  // Modal; 1 for the default button, 0 for the alternate one.
  virtual int showPanel(const Panel& /*panel*/) { return 1; }
  // Runs the work on the main queue after the delay.
  virtual void after(std::chrono::seconds /*delay*/, std::function<void()> /*work*/) {}
  // The present local time as "LL/dd/yyyy hh:mm:ss a".
  virtual std::string sessionLogTime() const { return {}; }

  // --- the local set and the destination ---
  virtual std::vector<std::string> localBackupSetList() const { return {}; }
  // The local set file as stored (paths); nullopt when it is missing or unreadable.
  virtual std::optional<std::vector<std::string>> localBackupSetFile() const { return std::nullopt; }
  // The administrator locked the local set; the change-set button then shows the lock image.
  virtual bool localSetLocked() const { return false; }
  // The title of the destinations pop-up's selected item.
  virtual std::string selectedVolumeTitle() const { return {}; }
  virtual bool destinationDriveFileExists() const { return false; }
  // The "Backup" folder of the session logs, made when missing.
  virtual void makeSessionBackupLogFolder() {}
  // The mount point of a volume name below the volumes root.
  virtual std::string volumePath(const std::string& name) const {
    return platform::Paths::join(platform::Paths::volumesRoot(), name);
  }
  // Facts of a path: mounted (exists), readable and writable by the person, on the USB bus, a FAT file system.
  virtual bool exists(const std::string& /*path*/) const { return false; }
  virtual bool readableAndWritable(const std::string& /*path*/) const { return false; }
  virtual bool writable(const std::string& /*path*/) const { return false; }
  virtual bool connectedViaUSB(const std::string& /*path*/) const { return false; }
  virtual bool isFATFileSystem(const std::string& /*path*/) const { return false; }
  // The start-up volume's name as the trees show it.
  virtual std::string startupVolumeName() const { return {}; }

  // --- the destinations ---
  // The volumes mounted directly below the volumes root, in mount-table order, the start-up volume left out.
  virtual std::vector<std::string> mountedVolumeNames() const { return {}; }
  // "DestinationDriveSelected", with the path of the volume that went when one did.
  virtual void postDestinationDriveSelected(const std::optional<std::string>& /*unmountedVolumePath*/) {}
  virtual bool isRestoreRunning() const { return false; }
  virtual bool isZTSUser() const { return false; }
  virtual void stopReIndexing() {}
  virtual void cancelSearch() {}
  // The Restore tab reads the device's nickname again.
  virtual void refreshRestoreNickName() {}
  // The computer's folder name: "/" and the account's folder name or the machine name.
  virtual std::string mpcName() const { return {}; }
  // --- the set table ---
  virtual std::chrono::system_clock::time_point now() const { return std::chrono::system_clock::now(); }
  // The 6-second refresh of the set table.
  virtual void setRefreshTimerRunning(bool /*running*/) {}
  // The web console is told of a changed set (a "RemoteManage" request of the channel).
  virtual void updateDetailsServer(const std::string& /*channelType*/) {}
  // The removal confirmation with the paths, one a line; true for its remove button.
  virtual bool showRemovalPanel(const std::string& /*paths*/) { return false; }
  // Asks the size of the destination device's backups; the answer comes back through the set table.
  virtual void startLocalFolderSizeCalculation() {}
  // The history-folder list (`TimeMachineList`) of the account's local tree.
  virtual std::string timeMachineListPath() const { return {}; }

  // --- the screen's small actions ---
  // The account's disconnect file ("1" while the account is disconnected).
  virtual std::string disconnectFilePath() const { return {}; }
  // The log window of the monitor (started when it does not run).
  virtual void viewLogs() {}
  virtual void showRestoreForLocalDevice() {}
  // The schedule editor with its button back to this tab and the local type selected.
  virtual void showScheduleEditorFromLocalTab() {}
  virtual void switchToOnlineTab() {}
  // The local set window's pending saved-changes notice, shown at once.
  virtual void dismissSetWindowSaveChanges() {}
  virtual void collapseBackupTabProgress() {}
  // Opens a folder or a web address on the desktop.
  virtual void openFolder(const std::string& /*path*/) {}
  virtual void openAddress(const std::string& /*address*/) {}
  // The local-backup help page of the service.
  virtual std::string localBackupHelpAddress() const { return {}; }

  // The path of an application file by its id; none when the resource gives no absolute path.
  virtual std::string applicationFilePath(int /*fileId*/) const { return {}; }

 protected:
  // A key the resource lacks comes back as its own name: no file in the working folder.
  static std::string absoluteOnly(std::string path) { return path.starts_with('/') ? path : std::string(); }
};

}  // namespace velmor::app
