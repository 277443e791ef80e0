// The Backup tab's set tables and container in the program: the online set table (with the network-drive
// set of dedup accounts) and the container that holds the Backup tab, the mapped-drive section and the
// Online / Local selector. This is their host: the signed-in account, the daemon link, the Backup and
// Local tabs' runs, the tab list's mini progress, the application's files, the removal panel and the
// questions (the 5-second refresh waits while one is open), and the refresh on the Qt loop. The page it
// makes puts the Backup tab's page inside the container; choosing Local there shows the Local backup tab.
// GUI thread only; the controller outlives this.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backup/BackupsetTable.h"
#include "app/backup/BackupsetTableView.h"
#include "app/backup/DedupBackupContainer.h"
#include "app/backup/DedupBackupContainerWidget.h"
#include "app/shell/MainWindowScreens.h"

namespace velmor::app {

class VDMainController;

class BackupSetTablesShell : public BackupsetTableHost, public DedupBackupContainerHost {
 public:
  struct Context {
    // A modal question: message and button titles (first the default); 1 for the default.
    std::function<int(const std::string&, const std::vector<std::string>&)> ask;
    // The window above which panels open.
    std::function<QWidget*()> window;
    // The Local backup tab in front (the selector's Local).
    std::function<void()> showLocalTab;
  };

  // Makes the table and the container each only when asked for (a caller may have given its own).
  BackupSetTablesShell(VDMainController& controller, Context context, bool makeTable, bool makeContainer);
  ~BackupSetTablesShell() override;

  NetworkDriveBackupSetTable* table() const { return table_.get(); }
  DedupBackupContainer* container() const { return container_.get(); }
  // The online set's file in place of the file table's.
  void setOnlineSetFile(std::string path) { onlineSetFile_ = std::move(path); }
  void setTree(FileSystemController* tree) {
    if (table_) table_->setTree(tree);
  }
  // The online set table's view, made once; null without a table.
  BackupsetTableView* onlineView();
  // The Backup tab's page inside the container (the page itself without a container).
  QWidget* makePage(QWidget* backupPage);
  DedupBackupContainerWidget* containerWidget() const { return containerWidget_; }
  // What the main window's reactions ask of the Backup and Local tabs, the container and the set tables:
  // their controls with the window's views, and the container's layout again after a resize.
  MainWindowScreens& windowScreens() { return windowScreens_; }
  // A set window is open: the tables' refresh holds until it closes, then runs again as the tables last
  // asked. Whether it runs now.
  void setRefreshPaused(bool paused);
  bool refreshRunning() const { return refresh_.isActive(); }

  // BackupsetTableHost
  std::string applicationFilePath(int fileId) const override;
  std::string accountUserName() const override;
  bool setLocked() const override;
  std::string consoleUserName() const override;
  std::string applicationFullName() const override;
  std::string accountPlanType() const override;
  bool isDedupServer() const override;
  bool dedupStatusOn() const override;
  bool backupRunning() const override;
  bool enumNow() const override;
  void setEnumNow(bool value) override;
  bool enumerationInProgress() const override;
  void setEnumerationInProgress(bool value) override;
  void startEnumerationForFiles() override;
  void sendData(const nlohmann::json& message, int tag) override;
  void updateDetailsServer(const std::string& channelType) override;
  bool showRemovalPanel(const std::string& paths) override;
  bool ask(const std::string& message) override;
  std::string homeFolder() const override;
  std::string volumesRoot() const override;
  std::string startupVolumeName() const override;
  bool connectedViaNetworkOrUSB(const std::string& path) const override;
  std::string timeMachineListPath() const override;
  void setRefreshTimerRunning(bool running) override;
  void containerSetMainUI() override;
  void selectiveArchiveCleanup(const std::map<std::string, bool>& items) override;

  // DedupBackupContainerHost
  std::string expandCollapseFilePath() const override;
  bool offersLocalChoice() const override;
  bool onlineBackupRunning() const override;
  bool networkDriveBackupRunning() const override;
  bool shownBackupIsNetworkDrive() const override;
  bool onlineProgressBoxHidden() const override;
  bool mappedDriveProgressBoxHidden() const override;
  bool localBackupRunning() const override;
  bool localProgressViewHidden() const override;
  void setMiniProgressHidden(bool hidden) override;
  // The schedule editor's backup-type menu.
  int scheduleTypeItemCount() const override;
  void setScheduleNetworkDriveItemHidden(bool hidden) override;
  void trace(const std::string& line) override;

 private:
  // The views draw the table again.
  void redraw();
  // A modal panel runs with the refresh paused.
  template <typename Work>
  auto withRefreshPaused(Work work);

  class ContainerWindowScreens : public MainWindowScreens {
   public:
    explicit ContainerWindowScreens(BackupSetTablesShell& shell) : shell_(shell) {}
    // The Backup tab's controls with its online set table.
    void setBackupControlsStatus(bool enabled) override;
    void setLocalBackupControlsStatus(bool enabled) override;
    void setBackupContainerControlsStatus(bool enabled) override {
      if (shell_.container_) shell_.container_->setControlsStatus(enabled);
    }
    void setNetworkDriveBackupSetControlsStatus(bool enabled) override;
    void setMainUI() override {
      if (shell_.container_) shell_.container_->setMainUI();
    }

   private:
    BackupSetTablesShell& shell_;
  };

  VDMainController& controller_;
  Context context_;
  ContainerWindowScreens windowScreens_{*this};
  std::unique_ptr<NetworkDriveBackupSetTable> table_;
  std::unique_ptr<DedupBackupContainer> container_;
  std::string onlineSetFile_;
  QTimer refresh_;
  QPointer<BackupsetTableView> onlineView_;
  QPointer<BackupsetTableView> networkView_;
  // The views made later take the window's last enabled state.
  bool onlineViewEnabled_ = true;
  bool networkViewEnabled_ = true;
  bool refreshPaused_ = false;
  bool refreshWanted_ = false;  // what the tables asked while the refresh was held
  QPointer<DedupBackupContainerWidget> containerWidget_;
};

}  // namespace velmor::app
