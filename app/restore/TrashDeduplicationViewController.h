// The trash page of dedup-server accounts and of storage-service accounts of the new database form: the
// account's server trash as a check-box tree listed folder by folder, the ticked items kept as the trash
// restore set in its two files (between listings and sessions), and on that set Restore (to a local
// folder, through the daemon), Put Back (to where the items were) and Empty Trash. A folder is listed the
// first time it opens or when it is refreshed; the whole trash on the first display after a sign-in or a
// change of computer, and on Refresh. No drag out of the tree. Only from the GUI thread.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/restore/MainQueueTimeout.h"
#include "app/restore/PaneSlot.h"
#include "app/restore/RemoteTree.h"
#include "app/restore/RemoteTreeBuilder.h"
#include "app/restore/RemoteTreeModel.h"
#include "app/restore/RestoreSetStore.h"
#include "app/restore/TrashPutBack.h"
#include "app/restore/TrashViewController.h"
#include "app/restore/TrashViewWidget.h"
#include "app/restore/VersionPaneWidget.h"
#include "app/restore/VersionViewController.h"

namespace velmor::app {

class TrashDeduplicationViewController : public QWidget, public TrashViewController {
  Q_OBJECT

 public:
  static constexpr const char* kNothingToRestore = "Please select a file/folder that you wish to restore.";
  static constexpr const char* kNothingToPutBack = "Please select a file/folder that you wish to putback.";
  static constexpr const char* kAnotherRestore = "Unable to proceed as another instance of the restore operation is underway.";
  static constexpr const char* kReIndexing = "Unable to proceed as database re-indexing is underway.";
  static constexpr const char* kEmptyQuestion =
      "Your trash items will be automatically deleted within 30 days.\n Would you like to empty the trash items "
      "completely?";

  // How the empty-trash run ended.
  enum class EmptyEnd { Done, Failed, Cancelled };
  using EmptyDone = std::function<void(EmptyEnd end, const std::string& reason)>;

  struct Hooks {
    std::function<RestoreSetFiles()> files;  // the trash restore set (its paths follow the signed-in user)
    // The account: dedup server, storage-service, new database form.
    std::function<RestoreTabState()> account;
    // Lists one trash folder ("" the top); the answer comes back through listingFinished / listingFailed.
    std::function<void(const std::string& folder, const std::string& deviceId)> listFolder;
    // Stops every listing under way; none of them answers.
    std::function<void()> cancelListings;
    // The Restore tab's source and computer menus.
    std::function<void(bool enabled)> setRestoreTabMenusEnabled;
    std::function<bool()> restoreTabRestoreRuns;
    // Starts the restore of the stored set (to the Restore tab's destination); false when refused.
    std::function<bool()> startRestore;
    // Empties the server trash; done is called once.
    std::function<void(const std::string& deviceId, EmptyDone done)> emptyTrash;
    std::function<std::unique_ptr<TrashPutBack>()> putBack;
    // The records of a put back or an empty-trash run.
    std::function<void(TrashViewWidget::Outcome::Operation operation, const std::vector<std::string>& paths)> started;
    std::function<void(const TrashViewWidget::Outcome& outcome)> ended;
    std::function<void(const std::string& text)> alert;
    // An empty-trash run failed because this computer is no longer the account's: sign out for it.
    std::function<void()> machineAdopted;
    std::function<bool(const std::string& question)> confirm;
    // The Restore tab asked for the refresh guide (after a delete there); reading clears the request.
    std::function<bool()> takeRefreshGuideRequest;
    std::function<void()> displayRemoteView;
    std::function<void(const std::string& line)> trace;
    // The versions of a trashed file ("/" in front): the answer comes back through versionsListed or
    // versionsFailed. A device database being re-indexed refuses them.
    std::function<void(const std::string& path, const std::string& deviceId)> listVersions;
    std::function<bool()> reIndexing;
    // Restores the version selected in the versions pane through the Restore tab; false when refused.
    std::function<bool(const VersionViewController& versions)> restoreVersion;
    // Puts the running restore's progress pane away for the rest of the restore (it calls
    // showProgressView(nullptr)); unset: only this view drops it.
    std::function<void()> putAwayProgress;
    // The clock the refresh guide's 10 seconds are timed by (the real one when unset).
    std::shared_ptr<platform::Clock> clock;
  };

  explicit TrashDeduplicationViewController(Hooks hooks, QWidget* parent = nullptr);

  // TrashViewController
  void initializers() override;
  void displayTrashDedupView() override;
  void refresh(const std::string& reason = {}) override;
  void displayRefreshGuide(bool show) override;
  void setMRestoreDeviceId(const std::string& device) override;
  void setMRestoreNickName(const std::string& name) override { nickName_ = name; }
  void setRestoreDestination(const std::string& path) override;
  void resetUIComponents() override;
  void reloadData() override { model_->reload(); }

  // The answers of a listing.
  void listingFinished(const RemoteTreeBuilder::Answer& answer);
  void listingFailed(const std::string& errorText, const std::string& rootPath);

  // Lists a listed folder again; a folder not listed yet is only opened (which lists it).
  void refreshTrashPath(const std::string& folder);
  void expandFolder(const std::string& folder);
  void toggleCheckBox(const std::string& path);
  void restoreTrashSet();
  void performPutBackOperation();
  void performEmptyTrash();
  // The end of a restore started here: the progress pane is put away.
  void trashRestoreEnded(bool success);

  // The row menu's versions of a trashed file: only for a storage-service account's file with more than one
  // version. The versions pane then stands where the restore-set pane was.
  bool versionsOffered(const RemoteTreeNode& node) const;
  void showVersionHistory(const std::string& fullPath);
  void versionsListed(const std::vector<VersionViewController::VersionRecord>& records);
  void versionsFailed();
  void removeVersionView();
  // The running restore's progress pane (the Restore tab's), shown here while a restore from this view
  // runs; null puts it away. Ticking a box puts it away too; the restore goes on.
  void showProgressView(QWidget* pane);
  void removeProgressView() { showProgressView(nullptr); }

  bool versionPaneShown() const { return !versionPane_->isHidden(); }
  bool progressPaneShown() const { return progressPane_.held() != nullptr; }
  bool restoreSetPaneShown() const { return !restoreSet_->isHidden(); }
  QListWidget* restoreSetPane() const { return restoreSet_; }
  VersionViewController& versionView() { return versions_; }
  VersionPaneWidget& versionPane() { return *versionPane_; }

  RemoteTree& tree() { return tree_; }
  QTreeView* outline() const { return outline_; }
  bool isTrashLoadedOnce() const { return loadedOnce_; }
  bool isEmptyTrashInProgress() const { return emptying_; }
  bool isRefreshGuideShown() const { return guide_->isVisible(); }
  const std::string& operationName() const { return operation_; }
  const std::string& deviceId() const { return deviceId_; }

 private:
  RestoreSetFiles files() const { return hooks_.files ? hooks_.files() : RestoreSetFiles{}; }
  RestoreTabState account() const { return hooks_.account ? hooks_.account() : RestoreTabState{}; }
  void menus(bool enabled) const {
    if (hooks_.setRestoreTabMenusEnabled) hooks_.setRestoreTabMenusEnabled(enabled);
  }
  void trace(const std::string& line) const {
    if (hooks_.trace) hooks_.trace(line);
  }
  void alert(const std::string& text) const {
    if (hooks_.alert) hooks_.alert(text);
  }
  // A new root holding the placeholder, the selection taken back from the set file.
  void rebuildRoot();
  void saveDataToDisk();
  // The restore-set pane shows the stored set; it stands beside the tree while the set file is there and
  // neither the versions nor the progress pane takes its place.
  void showAndHideRestoreSetView();
  void showRowMenu(const QPoint& at);
  void putProgressAway();
  void setOperationName(const std::string& name);
  void putBackEnded(std::size_t asked, const TrashPutBack::Result& result);
  void emptyEnded(EmptyEnd end, const std::string& reason);
  // A moved path as the tree names it: less its leading "/", and the computer's folder on a dedup server.
  std::string treePathOfMoved(const std::string& moved) const;

  Hooks hooks_;
  RemoteTree tree_;
  RemoteTreeModel* model_;
  QTreeView* outline_;
  QSplitter* split_;
  QListWidget* restoreSet_;
  VersionViewController versions_;
  VersionPaneWidget* versionPane_;
  PaneSlot progressPane_;
  QLabel* destination_;
  QLabel* operationLabel_;
  QLabel* guide_;
  MainQueueTimeout guideTimer_;
  QPushButton* restore_;
  QPushButton* putBack_;
  QPushButton* emptyTrash_;
  QPushButton* refresh_;
  QPushButton* back_;
  std::string deviceId_;
  std::string nickName_;
  std::string operation_;
  bool loadedOnce_ = false;
  bool emptying_ = false;
  std::unique_ptr<TrashPutBack> putBackRun_;
  std::unique_ptr<TrashPutBack> putBackDone_;
};

}  // namespace velmor::app
