/*
 * Runs the trash page: a folder tree, the panes beside it, and the Restore, Put Back and Empty
 * Trash buttons. Listings are requested through a hook and answered through listingFinished or
 * listingFailed, which update the tree and reload the model. Ticks change the tree and are then
 * written to the restore-set files; restoring and putting back check that stored list, not the
 * tree. The restore-set, versions and progress panes compete for the space beside the tree, so
 * changes to them end in showAndHideRestoreSetView.
 */
#include "app/restore/TrashDeduplicationViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <filesystem>
#include <QVBoxLayout>

#include "app/restore/OpenFoldersKeeper.h"
#include "app/restore/RemotePathRules.h"

namespace velmor::app {

namespace {

constexpr auto kGuideTime = std::chrono::seconds(10);

// Lowers text but not what, so the phrase to look for has to be passed in lower case.
bool containsLowered(const std::string& text, const char* what) {
  return remotepath::lowered(text).find(what) != std::string::npos;
}

}  // namespace

TrashDeduplicationViewController::TrashDeduplicationViewController(Hooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  back_ = new QPushButton("Back", this);
  refresh_ = new QPushButton("Refresh", this);
  guide_ = new QLabel("Press Refresh to see the latest trash", this);
  guide_->setObjectName(QStringLiteral("TrashRefreshGuide"));
  guide_->hide();
  operationLabel_ = new QLabel(this);
  operationLabel_->hide();
  top->addWidget(back_);
  top->addStretch();
  top->addWidget(operationLabel_);
  top->addWidget(guide_);
  top->addWidget(refresh_);
  layout->addLayout(top);

  model_ = new RemoteTreeModel(tree_, this);
  outline_ = new QTreeView(this);
  outline_->setModel(model_);
  outline_->setSortingEnabled(true);
  outline_->setDragEnabled(false);  // a drop would ask for a restore this page does not make
  outline_->header()->setSectionResizeMode(RemoteTreeModel::NameColumn, QHeaderView::Stretch);
  outline_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tree, and beside it the restore-set pane, the versions pane or the progress pane.
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->addWidget(outline_);
  restoreSet_ = new QListWidget(split_);
  restoreSet_->setObjectName(QStringLiteral("TrashRestoreSetPane"));
  split_->addWidget(restoreSet_);
  versionPane_ = new VersionPaneWidget(versions_, split_);
  split_->addWidget(versionPane_);
  versionPane_->hide();
  // Index 0 is the tree, 1 the restore-set pane and 2 the versions pane. The progress pane has no
  // index yet, since showProgressView adds it when there is one.
  split_->setStretchFactor(0, 3);
  split_->setStretchFactor(1, 1);
  split_->setStretchFactor(2, 1);
  layout->addWidget(split_, 1);

  auto* bottom = new QHBoxLayout;
  destination_ = new QLabel(this);
  restore_ = new QPushButton("Restore", this);
  putBack_ = new QPushButton("Put Back", this);
  emptyTrash_ = new QPushButton("Empty Trash", this);
  bottom->addWidget(new QLabel("Restore to:", this));
  bottom->addWidget(destination_, 1);
  bottom->addWidget(restore_);
  bottom->addWidget(putBack_);
  bottom->addWidget(emptyTrash_);
  layout->addLayout(bottom);

  guideTimer_.setClock(hooks_.clock);
  connect(model_, &RemoteTreeModel::folderNeedsListing, this,
          [this](const QString& path) { expandFolder(path.toStdString()); });
  connect(outline_, &QTreeView::expanded, model_, &RemoteTreeModel::itemExpanded);
  // A listing's answer resets the model: the folders opened stay open.
  new OpenFoldersKeeper(*outline_, *model_, tree_);
  // A tick made in the outline takes the same steps as toggleCheckBox, apart from the toggle and
  // the reload.
  connect(model_, &RemoteTreeModel::selectionToggled, this, [this] {
    putProgressAway();
    saveDataToDisk();
  });
  connect(outline_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showRowMenu(at); });
  connect(versionPane_, &VersionPaneWidget::closeClicked, this, [this] { removeVersionView(); });
  connect(back_, &QPushButton::clicked, this, [this] {
    displayRefreshGuide(false);
    if (hooks_.displayRemoteView) hooks_.displayRemoteView();
  });
  connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
  connect(restore_, &QPushButton::clicked, this, [this] { restoreTrashSet(); });
  connect(putBack_, &QPushButton::clicked, this, [this] { performPutBackOperation(); });
  connect(emptyTrash_, &QPushButton::clicked, this, [this] { performEmptyTrash(); });
  // Runs last because it uses the tree, the guide label and the side panes built above.
  initializers();
}

// Puts the page in its starting state without requesting a listing. With loadedOnce_ cleared, the
// next displayTrashDedupView does that.
void TrashDeduplicationViewController::initializers() {
  rebuildRoot();
  showAndHideRestoreSetView();
  loadedOnce_ = false;
  emptying_ = false;
  guide_->hide();
}

void TrashDeduplicationViewController::resetUIComponents() {
  loadedOnce_ = false;
  displayRefreshGuide(false);
}

void TrashDeduplicationViewController::setMRestoreDeviceId(const std::string& device) {
  // Another computer's trash is listed on the next display.
  if (device != deviceId_) loadedOnce_ = false;
  deviceId_ = device;
}

void TrashDeduplicationViewController::setRestoreDestination(const std::string& path) {
  destination_->setText(QString::fromStdString(path));
}

void TrashDeduplicationViewController::displayTrashDedupView() {
  if (!loadedOnce_) {
    // Set before the listing is requested, so it records the attempt and not its success. After a
    // failed listing, showing the page again does not list the trash by itself; Refresh does.
    loadedOnce_ = true;
    refresh();
  }
  if (hooks_.takeRefreshGuideRequest && hooks_.takeRefreshGuideRequest()) displayRefreshGuide(true);
}

void TrashDeduplicationViewController::displayRefreshGuide(bool show) {
  if (!show) {
    guideTimer_.stop();
    guide_->hide();
    return;
  }
  guide_->show();
  trace("------Show trashRefreshGuide-----");
  guideTimer_.start(kGuideTime, [this] {
    guide_->hide();
    trace("------Hide trashRefreshGuide after 10 Sec-----");
  });
}

void TrashDeduplicationViewController::rebuildRoot() {
  tree_.setRootNodeWithPath();
  // The selection is replaced by the stored one, not merged with it. Ticks therefore survive the
  // loss of the nodes as far as they were saved, and paths missing from the file are dropped.
  tree_.mBackupSet().clear();
  for (const auto& path : RestoreSetStore::restoreFiles(files().listFile)) tree_.mBackupSet().insert(path);
}

// Starts the whole listing over. Running listings are cancelled before the nodes are cleared, so
// that no earlier answer is applied to the new tree. The menus are switched off here and come back
// on in listingFinished or listingFailed.
void TrashDeduplicationViewController::refresh(const std::string& /*reason*/) {
  menus(false);
  if (hooks_.cancelListings) hooks_.cancelListings();
  tree_.clearAllNodes();
  // The root is made before the listing starts, so its answer finds it.
  rebuildRoot();
  model_->reload();
  if (hooks_.listFolder) hooks_.listFolder({}, deviceId_);
}

void TrashDeduplicationViewController::expandFolder(const std::string& folder) {
  RemoteTreeNode* node = tree_.nodeForPath(folder);
  if (!node || node->isAFile) return;
  // Children already present stay in place until the answer comes; a folder without any gets a
  // placeholder row meanwhile.
  if (node->children.empty()) tree_.setPlaceholderChild(*node);
  menus(false);
  if (hooks_.listFolder) hooks_.listFolder(folder, deviceId_);
}

void TrashDeduplicationViewController::refreshTrashPath(const std::string& folder) {
  RemoteTreeNode* node = tree_.nodeForPath(folder);
  if (!node || node->isAFile) return;
  if (!node->isExpanded) {
    outline_->expand(model_->indexForNode(node));
    // QTreeView::expand emits no signal for an invalid index or a row that is already open. If the
    // node is still not marked as expanded, the listing is requested directly.
    if (!node->isExpanded) expandFolder(folder);
    return;
  }
  // Only the folder's own items go: the folder and "/", never a sibling that merely shares the start.
  tree_.forgetNodesBelow(folder);
  // The folder is looked up again instead of reusing node, because the tree has changed since that
  // pointer was taken.
  if (RemoteTreeNode* again = tree_.nodeForPath(folder)) tree_.setPlaceholderChild(*again);
  model_->reload();
  menus(false);
  if (hooks_.listFolder) hooks_.listFolder(folder, deviceId_);
}

void TrashDeduplicationViewController::listingFinished(const RemoteTreeBuilder::Answer& answer) {
  RestoreTabState state = account();
  // The account facts come from the hook, but the computer is the one this page lists, and the
  // restore is never treated as one from a local disk.
  state.mRestoreDeviceId = deviceId_;
  state.mIsLocalDiskRestore = false;
  RemoteTreeBuilder builder(tree_, state);
  RemoteTreeBuilder::Settings settings;
  settings.restoreSetPaths = RestoreSetStore::restoreFiles(files().listFile);
  const auto outcome = builder.fileListingDidFinishSuccessfully(answer, settings);
  // When the builder reports a changed selection, the stored set is rewritten so that the files
  // agree with the tree again.
  if (outcome.selectionChanged) saveDataToDisk();
  model_->reload();
  menus(true);
}

void TrashDeduplicationViewController::listingFailed(const std::string& errorText, const std::string& rootPath) {
  menus(true);
  // A failed listing of the top is reported with the computer's id or an empty path. Both become
  // the empty key, which selects the root; another path is looked up as it stands, and an unknown
  // one changes no node.
  const std::string key = rootPath == deviceId_ ? std::string() : rootPath;
  RemoteTreeNode* folder = tree_.root() && key.empty() ? tree_.root() : tree_.nodeForPath(key);
  // The folder shows as empty, not as loading for ever.
  if (folder) tree_.setChildren(*folder, {});
  model_->reload();
  trace("file Listing Fail With Error " + errorText);
  // Other failures are traced without an alert.
  if (RemoteTreeBuilder::classifyError(errorText) == RemoteTreeBuilder::ListingFailure::EncryptionKey)
    alert(errorText);
}

void TrashDeduplicationViewController::toggleCheckBox(const std::string& path) {
  RemoteTreeNode* node = tree_.nodeForPath(path);
  if (!node) return;
  putProgressAway();
  tree_.toggleCheckboxStateforNode(*node);
  model_->reload();
  saveDataToDisk();
}

// Writes the tree's selection to the set files, from which Restore and Put Back read it. A failed
// write is traced, and the pane is refreshed either way, so it shows what the file holds and not
// what the tree holds.
void TrashDeduplicationViewController::saveDataToDisk() {
  RestoreTabState state = account();
  state.mIsLocalDiskRestore = false;
  state.isSnapShotForDedup = false;
  if (RestoreSetStore::saveDataToDisk(files(), tree_.getBackupSet(), tree_, state) ==
      RestoreSetStore::Stored::Failed)
    trace("the trash restore set could not be stored");
  showAndHideRestoreSetView();
}

void TrashDeduplicationViewController::showAndHideRestoreSetView() {
  restoreSet_->clear();
  const std::string list = files().listFile;
  std::error_code error;
  // With the error_code overload a path that cannot be checked counts as no stored set instead of
  // throwing.
  const bool stored = !list.empty() && std::filesystem::exists(list, error);
  if (stored)
    for (const auto& path : RestoreSetStore::restoreFiles(list)) restoreSet_->addItem(QString::fromStdString(path));
  restoreSet_->setVisible(stored && !versionPaneShown() && !progressPane_.held());
}

void TrashDeduplicationViewController::showRowMenu(const QPoint& at) {
  RemoteTreeNode* node = model_->nodeForIndex(outline_->indexAt(at));
  if (!node || node->isPlaceholder) return;
  QMenu menu(this);
  QAction* refresh = menu.addAction("Refresh");
  refresh->setEnabled(!node->isAFile);
  QAction* versions = versionsOffered(*node) ? menu.addAction("View Previous Versions") : nullptr;
  // The path is copied because exec runs an event loop, in which a listing's answer can replace
  // the nodes. After exec, node must not be used.
  const std::string path = node->fullPath;
  QAction* chosen = menu.exec(outline_->viewport()->mapToGlobal(at));
  if (chosen && chosen == refresh) refreshTrashPath(path);
  // Both pointers can be null: versions when the entry was not offered, chosen when the menu was
  // dismissed. Without the check on chosen, dismissing the menu of such a row would count as
  // choosing versions.
  if (chosen && chosen == versions) showVersionHistory(path);
}

bool TrashDeduplicationViewController::versionsOffered(const RemoteTreeNode& node) const {
  if (!node.isAFile || node.isPlaceholder || !account().isZTSUser) return false;
  try {
    // A version text of "3" offers the entry and "1" does not. Empty or non-numeric text makes
    // stol throw, which counts as no earlier version.
    return std::stol(node.fileVersion) > 1;
  } catch (...) {
    return false;
  }
}

void TrashDeduplicationViewController::showVersionHistory(const std::string& fullPath) {
  if (hooks_.reIndexing && hooks_.reIndexing()) {
    alert(kReIndexing);
    return;
  }
  if (fullPath.empty() || !hooks_.listVersions) return;
  const std::string path = VersionViewController::listingPath(fullPath);
  const RestoreTabState state = account();
  // The two flags are exact opposites. An account with both isDedup and isNewDBZTSUser set counts
  // as storage-service trash here.
  versions_.setIsDedupTrash(state.isDedup && !state.isNewDBZTSUser);
  versions_.setIsZTSTrash(!state.isDedup || state.isNewDBZTSUser);
  versionPane_->listingStarted(path);
  // Dropping the progress pane can bring the restore-set pane back, so this comes before the
  // versions pane is shown and the restore-set pane is hidden.
  showProgressView(nullptr);
  versionPane_->show();
  restoreSet_->hide();
  // Requested last, so that an answer given from inside the hook finds the pane ready.
  hooks_.listVersions(path, deviceId_);
}

void TrashDeduplicationViewController::versionsListed(const std::vector<VersionViewController::VersionRecord>& records) {
  versionPane_->versionsListed(records);
}

void TrashDeduplicationViewController::versionsFailed() { versionPane_->versionsFailed(); }

void TrashDeduplicationViewController::removeVersionView() {
  // Hidden before showAndHideRestoreSetView runs, because that method keeps the restore-set pane
  // away while the versions pane is shown.
  versionPane_->hide();
  versions_.setSelectedRow(std::nullopt);
  showAndHideRestoreSetView();
}

void TrashDeduplicationViewController::putProgressAway() {
  // The restore started here goes on; its pane makes room for the selection until the restore ends.
  if (progressPane_.held() && hooks_.putAwayProgress) hooks_.putAwayProgress();
  removeProgressView();
}

void TrashDeduplicationViewController::showProgressView(QWidget* pane) {
  // A placed progress pane takes over from the versions pane. The call after hold then hides the
  // restore-set pane while a pane is held, or lets it return once none is.
  progressPane_.hold(pane, [this](QWidget* placed) {
    versionPane_->hide();
    split_->addWidget(placed);
  });
  showAndHideRestoreSetView();
}

void TrashDeduplicationViewController::setOperationName(const std::string& name) {
  operation_ = name;
  operationLabel_->setText(QString::fromStdString(name));
  operationLabel_->setVisible(!name.empty());
}

// Checks in a fixed order: a restore running in the Restore tab refuses everything, then a chosen
// version wins over the ticked set, then an empty set is refused. The button is disabled when a
// hook reports a start, and trashRestoreEnded enables it again.
void TrashDeduplicationViewController::restoreTrashSet() {
  if (hooks_.restoreTabRestoreRuns && hooks_.restoreTabRestoreRuns()) {
    alert(kAnotherRestore);
    return;
  }
  // A version chosen in the versions pane is restored by itself.
  if (versionPaneShown() && versions_.isVersionTableRowSelected()) {
    if (hooks_.restoreVersion && hooks_.restoreVersion(versions_)) {
      removeVersionView();
      restore_->setEnabled(false);
    }
    // Returns even when the version restore was refused; going on would restore the whole ticked
    // set instead of the one version asked for.
    return;
  }
  // Nothing selected is refused (the versions pane shown without a chosen version too): a restore of an
  // empty set would run for nothing.
  if (RestoreSetStore::restoreFiles(files().listFile).empty()) {
    alert(kNothingToRestore);
    return;
  }
  if (hooks_.startRestore && hooks_.startRestore()) restore_->setEnabled(false);
}

void TrashDeduplicationViewController::trashRestoreEnded(bool success) {
  restore_->setEnabled(true);
  removeProgressView();
  if (success) trace("Restore completed successfully");
}

void TrashDeduplicationViewController::performPutBackOperation() {
  // putBackRun_ stays set from the start of a run until putBackEnded moves it out, so a second
  // click in between does nothing.
  if (putBackRun_ || !hooks_.putBack) return;
  const std::vector<std::string> paths = RestoreSetStore::restoreFiles(files().listFile);
  if (paths.empty()) {
    alert(kNothingToPutBack);
    return;
  }
  if (hooks_.started) hooks_.started(TrashViewWidget::Outcome::Operation::PutBack, paths);
  setOperationName("Moving...");
  putBackDone_.reset();
  putBackRun_ = hooks_.putBack();
  // Captured by value, since the result may arrive after this method and its list of paths are
  // gone.
  const std::size_t asked = paths.size();
  putBackRun_->moveFilesToOriginalLocation(
      paths, [this, asked](const TrashPutBack::Result& result) { putBackEnded(asked, result); });
}

std::string TrashDeduplicationViewController::treePathOfMoved(const std::string& moved) const {
  std::string path = moved;
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  // On a dedup server "/PC/docs/a.txt" becomes "docs/a.txt", while other accounts keep
  // "PC/docs/a.txt". "/PC" alone leaves an empty path there, which putBackEnded skips.
  const RestoreTabState state = account();
  if (state.isDedup && !state.isNewDBZTSUser) {
    const auto slash = path.find('/');
    path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  }
  return remotepath::withoutTrailingSlash(path);
}

void TrashDeduplicationViewController::putBackEnded(std::size_t asked, const TrashPutBack::Result& result) {
  // The run reports from inside itself: it is kept until the next one starts.
  putBackDone_ = std::move(putBackRun_);
  setOperationName({});
  TrashViewWidget::Outcome outcome;
  outcome.operation = TrashViewWidget::Outcome::Operation::PutBack;
  outcome.asked = asked;
  outcome.items = result.moved;
  outcome.reason = result.reason;
  // A failed run may still have moved items. Its kind is Failed, yet the moved items are reported
  // and taken out of the tree below.
  if (result.failed) {
    outcome.kind = TrashViewWidget::Outcome::Kind::Failed;
  } else {
    outcome.kind = result.moved.empty() ? TrashViewWidget::Outcome::Kind::NothingDone
                                        : TrashViewWidget::Outcome::Kind::Done;
  }
  for (const auto& moved : result.moved) {
    const std::string path = treePathOfMoved(moved);
    if (!path.empty()) tree_.deleteNodeFromTreeWithPath(path);
  }
  // Saved after the nodes are deleted, because saveDataToDisk stores the selection the tree has at
  // that moment.
  if (!result.moved.empty()) saveDataToDisk();
  model_->reload();
  if (hooks_.ended) hooks_.ended(outcome);
  // This failure also alerts and leaves for the remote view; other failures are passed on through
  // the ended hook alone.
  if (result.failed && containsLowered(result.reason, "encryption verification failed")) {
    alert(result.reason);
    if (hooks_.displayRemoteView) hooks_.displayRemoteView();
  }
}

void TrashDeduplicationViewController::performEmptyTrash() {
  if (emptying_ || !hooks_.emptyTrash) return;
  // Without a confirm hook nothing is emptied: a question that cannot be asked counts as refused.
  if (!hooks_.confirm || !hooks_.confirm(kEmptyQuestion)) return;
  // Set before the hook is called, so that emptyEnded can clear it even if the answer comes from
  // inside that call.
  emptying_ = true;
  setOperationName("Deleting...");
  if (hooks_.started) hooks_.started(TrashViewWidget::Outcome::Operation::Delete, {"/"});
  hooks_.emptyTrash(deviceId_, [this](EmptyEnd end, const std::string& reason) { emptyEnded(end, reason); });
}

// Clears the running state for every outcome, then reports it. Done also empties the tree and the
// stored set and lists the trash again; Failed and Cancelled leave both as they were.
void TrashDeduplicationViewController::emptyEnded(EmptyEnd end, const std::string& reason) {
  emptying_ = false;
  setOperationName({});
  TrashViewWidget::Outcome outcome;
  outcome.operation = TrashViewWidget::Outcome::Operation::Delete;
  outcome.asked = 1;
  outcome.reason = reason;
  switch (end) {
    case EmptyEnd::Done:
      outcome.kind = TrashViewWidget::Outcome::Kind::Done;
      outcome.items = {"/"};
      tree_.removeAllNode();
      // The files are emptied before refresh, since rebuildRoot reads the selection back from
      // them. In the other order the old ticks would return to the tree.
      RestoreSetStore::saveEmptyDataToDisk(files());
      showAndHideRestoreSetView();
      refresh();
      trace("Deleted(Trash) successfully");
      break;
    case EmptyEnd::Failed: outcome.kind = TrashViewWidget::Outcome::Kind::Failed; break;
    case EmptyEnd::Cancelled: outcome.kind = TrashViewWidget::Outcome::Kind::Cancelled; break;
  }
  if (hooks_.ended) hooks_.ended(outcome);
  if (end == EmptyEnd::Failed && containsLowered(reason, "encryption verification failed")) alert(reason);
  // Checked after the ended hook, so the run's outcome is reported before the machineAdopted hook
  // is called.
  if (end == EmptyEnd::Failed && containsLowered(reason, "failed to get the device information") &&
      hooks_.machineAdopted)
    hooks_.machineAdopted();
}

}  // namespace velmor::app
