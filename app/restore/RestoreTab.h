// The Restore tab put together: its state, tree and widget, the folder listings, the destination, the
// stored restore set, the start of a restore and the progress of the running one. The shell gives it the
// request sender and the outside parts (alerts, the trusted-device check, the storage-utility listing)
// through its options. Only from the GUI thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "app/backup/CoreOperationSender.h"
#include "app/restore/ComputerMenu.h"
#include "app/restore/DeviceReindex.h"
#include "app/restore/RemoteDeleteActions.h"
#include "app/restore/RemoteRenameActions.h"
#include "app/restore/TrashOperationLog.h"
#include "app/restore/RemoteTreeListing.h"
#include "app/restore/RestoreDestination.h"
#include "app/restore/RestoreSnapshotView.h"
#include "app/restore/RestoreSnapshotsSwitch.h"
#include "app/restore/OlderProgressRouter.h"
#include "app/restore/RestoreProgressPresenter.h"
#include "app/restore/RestoreRequestBuilder.h"
#include "app/restore/RestoreSetStore.h"
#include "app/restore/RestoreStarter.h"
#include "app/restore/RestoreTabProgressView.h"
#include "app/restore/RestoreTabWidget.h"
#include "app/restore/RestoreItemInformation.h"
#include "app/restore/ShareLinkRequest.h"
#include "app/restore/VersionPaneWidget.h"
#include "app/restore/VersionViewController.h"

namespace velmor::app {

class RestoreTab : public QObject {
  Q_OBJECT

 public:
  struct Options {
    std::function<RestoreSetFiles(RestoreSourceMode)> restoreSetFiles;
    RestoreDestination::Places destination;
    CoreOperationSender* sender = nullptr;  // kept alive by the shell
    std::shared_ptr<platform::Clock> clock;
    std::function<bool()> shouldRunCLUCommand;
    std::function<void(RemoteTreeBuilder::ListingSource, const std::string& path, bool local)> startOtherListing;
    // Stops the listings startOtherListing began, when the tab goes; none of them answers afterwards.
    std::function<void()> cancelOtherListings;
    std::function<void(const std::string& text, const std::string& title)> alert;
    // The trusted-device check: its answer (1 trusted, 2 not trusted, 0 failure), the first mailing that
    // opens the code window, and that window. After the window, sendAfterTrust or resetRestoreControls.
    std::function<int()> checkForTrustedIP;
    std::function<std::string()> trustFailureReason;
    std::function<void()> sendTrustedOTPToEmail;
    std::function<bool()> trustWindowVisible;
    std::function<void()> bringTrustWindowToFront;
    std::function<void(const std::string& text)> summary;
    std::function<void(const std::string& line)> trace;
    // Shows the running restore's progress (the pane and the restore box); none leaves it unshown.
    RestoreProgressView* progressPane = nullptr;
    // A restore started from the search or a trash view ended: done, failed (with the daemon's text) or
    // cancelled, also when it was dropped before it went out.
    std::function<void(RestoreProgressView::Starter starter, RestoreProgressView::Ending ending,
                       const std::string& errorText)>
        starterEnded;
    // The shell around a running restore: its backup-or-restore-active flag, the schedule editor's line of
    // the running job (a scheduled restore), the tab list's refresh guide, and whether the account's
    // disconnect marker holds "1" (the Restore button stays off after a restore then).
    std::function<void(bool active)> backupOrRestoreActive;
    // Whether the shell's flag is raised (a backup, a restore or a re-index runs): the tree menu offers no
    // re-index then.
    std::function<bool()> backupOrRestoreIsActive;
    // The dedup snapshot view's calendar (none: the calendar window).
    std::function<std::optional<RestoreSnapshotView::SystemTime>(RestoreSnapshotView::SystemTime now)> pickSnapshotDate;
    std::function<void()> displayNextSchedule;
    std::function<void()> displayRefreshGuide;
    std::function<bool()> accountDisconnected;
    // Another client's restore of the local device is taken up: the source menu shows the device.
    std::function<void()> showRestoreView;
    // The running restore's pane put away (the tab list's box shows its progress meanwhile).
    std::function<void()> putAwayProgress;
    // Lists the stored versions of an account file (its remote path, "/" in front); the answer comes back
    // through versionsListed or versionsFailed. None lists nothing.
    std::function<void(const std::string& path)> listVersions;
    // Puts back the attribute lists of one restored "Backups.backupdb" folder; none: the shared attribute manager.
    std::function<void(const std::string& folder)> repairAttributes;
    // The deletes into the trash and the renames of stored items: the storage utility they run (none: they
    // are not offered), the question before a delete, the status text, the daemon's "DeleteFilesFromDB",
    // the console's "LogReports" details, the main controller's delete flag, the session logs' folder, the
    // daemon's deletion list of a dedup account (true) or another, and the console user.
    std::string utilityPath;
    std::function<bool(const std::string& question)> confirm;
    std::function<void(const std::string& text)> status;
    std::function<void(const nlohmann::json& message)> sendData;
    std::function<void(const nlohmann::json& details)> logReport;
    std::function<void(bool inProgress)> deleteInProgress;
    std::string sessionLogsFolder;
    std::function<std::string(bool dedup)> deletedListPath;
    std::string profile;
    std::string versionLine;
    // The records the deletes and renames leave beside their session logs (report, day's index).
    std::function<void(const std::string& name)> recordStart;
    std::function<void(const std::string& name, bool success, long total, const std::string& log)> recordEnd;
    // The operation's record staged for the upload to the account, with the upload's name of it.
    std::function<void(const std::string& opType, bool success)> uploadSessionLog;
    std::function<void(const std::string& line, bool interactive)> recordMessage;
    // A delete heard that the account has been cancelled.
    std::function<void()> accountCancelled;
    // The share link: the signed-in account's name, password, script server and kind (the tab adds the
    // computer shown), and the token request's hosts and gates. None: nothing is shared.
    std::function<ShareLinkRequest::Account()> shareAccount;
    ShareLinkRequest::Options share;
    // Folder sizes and item information (through the storage utility above): whether the local device's
    // volume is mounted, the proxy settings file, the account's steps for its failure codes (a cancelled
    // account: accountCancelled), and the question before items leave the restore set (the removal panel
    // when none).
    std::function<bool()> driveMounted;
    std::optional<std::string> proxyFile;
    // Whether the account is on the older web hosts (the long scripts).
    std::function<bool()> isW2Account;
    // The computer check after the service did not know the computer (a listing, a restore or an item's
    // information failed on it).
    std::function<void()> deviceCheck;
    std::function<void()> encryptionCheck;
    // The sign-in's listing ended well: the sign-in is finished.
    std::function<void()> signInListed;
    std::function<bool(const std::string& paths)> confirmRemoval;
    // A dedup account's computers: the local device's list of them ("dbpaths.xml"), this machine's device
    // information file, and this computer's folder name (its nickname).
    std::function<std::string()> pathListFile;
    std::function<std::string()> deviceInformationFile;
    std::function<std::string()> folderName;
    // Another computer is shown (the tree trash lists again).
    std::function<void()> computerChanged;
    // The device re-index and the archive-cleanup database: whether a scheduled backup of the account runs,
    // the main controller's re-index flags, the marker file, the device's account folder, the device
    // database folder of a device id, this computer's folder name ("/" in front), and the file that offers
    // the rebuild of the cleanup database.
    std::function<bool()> scheduledBackupRuns;
    std::function<void(bool running)> reIndexFlags;
    std::string reIndexMarkerFile;
    std::function<std::string()> deviceFolder;
    std::function<std::string(const std::string& deviceId)> databaseFolder;
    std::function<std::string()> mpcName;
    std::string recreateDBFile;
    // A device delete: the device index's removal of a deleted path, and the device's used space shown
    // again. The service no longer knows this computer: the person is signed out.
    std::function<void(const std::string& path)> removeFromDeviceIndex;
    std::function<void()> deviceSpaceChanged;
    std::function<void()> machineAdopted;
    // The tree menu's search of a folder (the search view with its key and root, whether the device is
    // searched, and the folder as the search field shows it) and its view of a folder's trash (the trash
    // view under that root).
    std::function<void(const std::string& key, const std::string& root, bool local, const std::string& shown)>
        searchFolder;
    std::function<void(const std::string& root)> viewTrashFolder;
    // The Trash button of a storage-service account: the trash page, listed for the search field's text.
    std::function<void()> showTrashPage;
  };

  explicit RestoreTab(Options options, QObject* parent = nullptr);
  ~RestoreTab() override;

  RestoreTabState& state() { return state_; }
  // The computer shown (a dedup account's device id with its markers, and its nickname); computerChosen
  // follows a change.
  void setComputer(const std::string& deviceId, const std::string& nickName);
  RemoteTree& tree() { return tree_; }
  RestoreTabWidget& widget() { return *widget_; }
  RemoteTreeListing& listing() { return *listing_; }
  RestoreProgressPresenter& presenter() { return presenter_; }
  // The daemon's older progress messages ([data, state]).
  OlderProgressRouter& olderProgress() { return older_; }

  // A new tree, listed from its root; refused with an alert while the shown device is re-indexed.
  void refresh();
  // The Refresh button: the refresh guide goes, and a device whose volume has gone is not listed.
  void refreshButton();
  // The destination stored for the account (the web console may have written it) is shown.
  void showStoredDestination() { widget_->setRestoreDestination(destination_.setRestoreDestinationUI()); }
  // The Restore button.
  bool RstoreFileFromServer();
  // A restore of a search or trash view's rows, stored by that view, of its kind (4, 6 or 7): the same
  // gate and request as the Restore button's. Answers whether a request went out (or waits for the code
  // window).
  bool startResultsRestore(int kind, bool localSearch);
  // Stores the selection of the current mode and shows it in the restore-set pane.
  void saveDataToDisk();
  // The Delete button: the restore set goes to the account's trash.
  bool deleteFileFromServer();
  // The context menu's Delete of the clicked row (its full path; empty: no row).
  bool delteFile(const std::string& fullPath);
  // Items another view (the search view) deleted from the account: their nodes leave the tree and the
  // daemon hears of them. Paths as the tree names them, "/" in front.
  void deleteFileFromTreeView(const std::string& path);
  void handDeletedPathsToDaemon(const std::vector<std::string>& paths);
  // The context menu's Rename: the clicked row's name cell opens for editing.
  void RenameFile(const QModelIndex& index);
  RemoteDeleteActions* deleteActions() const { return deletes_.get(); }
  // The Share button: the checked items are shared through the service's web site.
  bool shareFile();
  // The context menu's Share of the clicked row (its node; nullptr: no row).
  bool shareFileFromMenu(const RemoteTreeNode* clicked);
  ShareLinkRequest* shareRequest() const { return share_.get(); }
  // The context menu's folder size of the clicked row, and the restore-set pane's information of one row.
  bool getFolderSize(const RemoteTreeNode* clicked);
  bool getInfo(int row);
  RestoreItemInformation* information() const { return information_.get(); }
  // A dedup account's computer menu: the computers online (this machine's first, then any the console named),
  // the local device's list read again, the menu built (at sign-in showing this machine), and a choice.
  void setOnlineComputers(std::vector<ComputerMenu::Computer> computers) { onlineDeviceArray_ = std::move(computers); }
  void addOnlineComputer(const ComputerMenu::Computer& computer);
  const std::vector<ComputerMenu::Computer>& onlineDeviceArray() const { return onlineDeviceArray_; }
  const std::vector<ComputerMenu::Computer>& localDiskDetailArray() const { return localDiskDetailArray_; }
  void getNickName();
  void setNickNameMenu(bool fromLogin = false);
  bool machineIdChanged(int index);

  // The tree menu's Refresh of the clicked folder, Search in it, its trash, and a file's versions.
  bool RefreshRemoteView(const QModelIndex& clicked);
  bool searchFile(const RemoteTreeNode* clicked);
  bool viewTrash(const RemoteTreeNode* clicked);
  // The Trash button. For an older account it is the snapshots switch: off when they are shown, else on.
  bool viewTrashButton();
  void enableSnapshots();
  void disableSnapshots();
  bool backupOrRestoreIsActive() const {
    return state_.isRestoreRunning || (options_.backupOrRestoreIsActive && options_.backupOrRestoreIsActive());
  }
  bool snapshotsSwitching() const { return snapshots_.isRunning(); }
  // The refresh guide goes when the person acts on the tree (rename, the trash).
  void hideRefreshGuide();
  // The menu's Restore Versions and its "More ..." list: the clicked folder as it was n versions back.
  bool restoreFolderVersion(const RemoteTreeNode* clicked, long n);

  // The context menu's re-index of the local device shown, its stop, and the rebuild of the archive-cleanup
  // database.
  bool reIndexLocalDisk();
  void stopReIndexing();
  bool isReIndexing() const { return reindex_ && reindex_->isReIndexing(); }
  bool shouldRecreateDB() const;
  bool RecreateArchiveCleanupDB();

  // The restore-set pane's removals: rows after the removal panel, paths without it, and all after a Yes.
  bool deleteIndexes(const QList<int>& rows);
  void removeContentsFromRestoreSetWithDetails(const std::vector<std::string>& paths);
  bool deleteAllItems();
  RemoteRenameActions& renameActions() { return *renames_; }
  RestoreSnapshotView& snapshotView() { return snapshotView_; }
  // What the trash view's put backs and deletes write their records with: this tab's logs and account.
  TrashOperationLog::Hooks trashLogHooks() const;

  // The code window accepted a code: the restore that waited goes out.
  bool sendAfterTrust();
  // The code window closed without a code, or the check failed: the restore that waited is dropped.
  void resetRestoreControls();
  // The progress pane's Stop: stops the running restore.
  bool stopRestore();
  // The progress pane's Pause and Resume of the running restore; false when nothing could be sent.
  bool pauseRestore(bool pause);

  // The versions pane: the versions of an account file are listed into it beside the tree; with a version
  // selected, the Restore button restores that version.
  VersionViewController& versionView() { return versions_; }
  VersionPaneWidget& versionPane() { return *versionPane_; }
  // The pane is beside the tree (the progress pane, shown in its place, takes it out).
  bool versionPaneShown() const { return versionPane_->parentWidget() != nullptr && !versionPane_->isHidden(); }
  void showVersionHistory(const std::string& fullPath);
  // The version chosen in another view's versions pane (the trash tree's), restored with that view as the
  // restore's starter; false when refused or nothing is chosen.
  bool startOtherViewVersionRestore(const VersionViewController& versions);
  void versionsListed(const std::vector<VersionViewController::VersionRecord>& records);
  void versionsFailed();
  void removeVersionView();

 signals:
  // The computer shown changed (also to none); the trash tree follows it.
  void computerChosen(const QString& deviceId, const QString& nickName);

 private:
  RestoreRequestBuilder::Sources sources() const;
  RestoreStarter::Hooks starterHooks();
  RestoreTabProgressView::Hooks progressHooks();
  void repairRestoredAttributes();
  // A delete's actions for the account shown now, unless one is running.
  RemoteDeleteActions& deletes();
  void status(const std::string& text);
  void alert(const std::string& text, const std::string& title = {});
  bool share(std::vector<ShareLinkRequest::Item> items);
  // The local device's volume is gone: the alert, and true.
  bool volumeEjected();
  // A device delete while the volume is gone or its database is re-indexed: the alert, and true.
  bool localDeleteRefused();

  Options options_;
  RestoreTabState state_;
  RemoteTree tree_;
  std::unique_ptr<RestoreTabWidget> widget_;
  std::shared_ptr<RemoteTreeListing> listing_;
  RestoreDestination destination_;
  RestoreRequestBuilder builder_;
  RestoreTabProgressView progressView_;
  RestoreProgressPresenter presenter_;
  std::vector<std::string> restoredFiles_;  // the items the last restore started here was asked for
  OlderProgressRouter older_;
  RestoreSnapshotsSwitch::Hooks snapshotsHooks();
  RestoreSnapshotView::Hooks snapshotViewHooks();
  // An action's operation name and spinner go to the tab's status line.
  template <typename Hooks>
  void showActivity(Hooks& hooks) {
    hooks.operationName = [this](const std::string& name) { widget_->setOperationName(name); };
    hooks.spinning = [this](bool spinning) { setSpinning(spinning); };
  }
  // The status line's spinner; a device's action holds the shell's backup-or-restore flag while it runs,
  // unless the flag was up already.
  void setSpinning(bool spinning);
  bool raisedActiveFlag_ = false;
  RestoreSnapshotsSwitch snapshots_{snapshotsHooks()};
  RestoreSnapshotView snapshotView_{state_, tree_, *widget_, snapshotViewHooks()};
  RestoreRequestBuilder::Sources pendingSources_;
  VersionViewController versions_;
  std::optional<nlohmann::json> otherViewVersion_;  // the request of another view's version restore
  std::unique_ptr<RemoteDeleteActions> deletes_;
  std::unique_ptr<RemoteRenameActions> renames_;
  std::unique_ptr<ShareLinkRequest> share_;
  std::shared_ptr<RestoreItemInformation> information_;
  std::shared_ptr<DeviceReindex> reindex_;
  std::vector<ComputerMenu::Computer> onlineDeviceArray_, localDiskDetailArray_;
  int onlineSelectedIndex_ = 0, localSelectedIndex_ = 0;
  // Declared after the widget: it leaves the split view before the widget goes.
  std::unique_ptr<VersionPaneWidget> versionPane_;
};

}  // namespace velmor::app
