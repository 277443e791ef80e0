// The Local backup tab's host on the desktop: the destination's facts from the mount table and the file
// system, the application's files, message panels and the removal confirmation as modal windows, later work
// and the set's refresh on the Qt loop, and the desktop's opening of folders and web pages. What belongs to
// the shell and the other screens (the account's profile, the Backup and Restore tabs, the schedule editor)
// keeps the defaults of LocalBackupTabHost until the shell overrides it. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/backup/LocalBackupTabHost.h"

namespace velmor::app {

class LocalBackupViewController;

class LocalBackupDesktopHost : public LocalBackupTabHost {
 public:
  // The tab outlives the host; panels open above the window of the parent.
  LocalBackupDesktopHost(LocalBackupViewController& tab, QWidget* parent);
  ~LocalBackupDesktopHost() override;

  void setCoreOperationSender(CoreOperationSender* sender) { sender_ = sender; }

  void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) override;
  void removeJob(const std::string& operationName) override;
  std::string consoleUserName() const override;
  std::string accountUserName() const override;
  // The account's lock table ("LocalBackupSet"), read each time.
  bool localSetLocked() const override;
  std::string accountPlanType() const override;
  std::string applicationFullName() const override;
  void trace(const std::string& line) override;
  int showPanel(const Panel& panel) override;
  void after(std::chrono::seconds delay, std::function<void()> work) override;
  std::string sessionLogTime() const override;
  std::string selectedVolumeTitle() const override;
  bool destinationDriveFileExists() const override;
  // The set table's rows, and the set file as stored (nullopt when missing or not a list of paths).
  std::vector<std::string> localBackupSetList() const override;
  std::optional<std::vector<std::string>> localBackupSetFile() const override;
  std::string startupVolumeName() const override;
  void makeSessionBackupLogFolder() override;
  bool exists(const std::string& path) const override;
  bool readableAndWritable(const std::string& path) const override;
  bool writable(const std::string& path) const override;
  bool connectedViaUSB(const std::string& path) const override;
  bool isFATFileSystem(const std::string& path) const override;
  std::vector<std::string> mountedVolumeNames() const override;
  std::string mpcName() const override;
  std::string applicationFilePath(int fileId) const override;
  void setRefreshTimerRunning(bool running) override;
  bool showRemovalPanel(const std::string& paths) override;
  std::string timeMachineListPath() const override;
  std::string disconnectFilePath() const override;
  void openFolder(const std::string& path) override;
  void openAddress(const std::string& address) override;
  std::string localBackupHelpAddress() const override;

 private:
  LocalBackupViewController& tab_;
  QPointer<QWidget> parent_;
  CoreOperationSender* sender_ = nullptr;
  QTimer refresh_;
  std::unique_ptr<QObject> context_;  // owns the single-shot timers of later work
};

}  // namespace velmor::app
