/*
 * Joins the Restore tab's widget, tree and state to the workers that list, rename, delete, share,
 * re-index and restore. The constructor wires them; a click or menu item then enters through a
 * method that checks the account, the mode, the drive and re-indexing, and hands the work to a
 * worker, whose hooks come back for status, alerts and redraws. The selection lives in tree_, and
 * saveDataToDisk writes it to the restore-set files that state_.mode() picks. Removing items
 * therefore means changing the tree first, then saving it and reloading the model.
 */
#include "app/restore/RestoreTab.h"

#include <optional>

#include "app/restore/RemoteContextMenu.h"
#include "app/restore/RestoreSetRemovalPanel.h"
#include "app/restore/RestoreTabMenu.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "platform/PropertyList.h"

namespace velmor::app {

// Hooks given as lambdas read state_ and options_ when they are called, so they follow a later
// change of mode or computer. Those assigned straight from options_ are copies taken here.
RestoreTab::RestoreTab(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      widget_(std::make_unique<RestoreTabWidget>(tree_)),
      destination_(options_.destination),
      builder_(state_, options_.sender),
      progressView_(progressHooks()),
      presenter_(state_, &progressView_),
      older_(state_, presenter_, &progressView_, options_.clock) {
  widget_->setClock(options_.clock);
  presenter_.setDisconnected(options_.accountDisconnected);
  RemoteTreeListing::Hooks hooks;
  // Read anew at each call, so a listing gets the restore set of the mode that is current then.
  hooks.settings = [this] {
    RemoteTreeBuilder::Settings settings;
    if (options_.restoreSetFiles) {
      settings.restoreSetPaths = RestoreSetStore::restoreFiles(options_.restoreSetFiles(state_.mode()).listFile);
    }
    return settings;
  };
  hooks.shouldRunCLUCommand = options_.shouldRunCLUCommand;
  hooks.startOtherListing = options_.startOtherListing;
  hooks.setControlsEnabled = [this](bool enabled) {
    // A disabled button with the focus would hand it to the next one, Delete: the tree takes it instead.
    if (!enabled && widget_->mRefreshButton()->hasFocus()) widget_->mOutlineView()->setFocus();
    // The destination stays off in a dedup account's snapshot view, even when the other controls
    // come back.
    widget_->mDestination()->setEnabled(enabled && !state_.isSnapShotForDedup);
    widget_->mNickName()->setEnabled(enabled);
    widget_->mRefreshButton()->setEnabled(enabled);
  };
  hooks.reloadData = [this] { widget_->model().reload(); };
  hooks.saveDataToDisk = [this] { saveDataToDisk(); };
  hooks.checkForDevices = options_.deviceCheck;
  // A listing refused for the key asks for it again; one refused as of a cancelled account signs it out.
  hooks.askForKey = [this](const std::string&) {
    if (options_.encryptionCheck) options_.encryptionCheck();
  };
  hooks.logOutCancelledAccount = options_.accountCancelled;
  hooks.signInListed = options_.signInListed;
  hooks.trace = options_.trace;
  // The hooks are moved away here, so each of them has to be set above this line.
  listing_ = RemoteTreeListing::create(tree_, state_, options_.clock ? options_.clock : platform::Clock::real(),
                                       std::move(hooks));

  // The model asks for a folder's content when it needs it; the mode is read at that moment, not
  // when the connection is made.
  connect(&widget_->model(), &RemoteTreeModel::folderNeedsListing, this,
          [this](const QString& path) { listing_->fetchFilesFromServerAtPath(path.toStdString(), state_.mIsLocalDiskRestore); });
  // Each tick in the tree is stored at once, so the restore set on disk keeps up with the
  // selection.
  connect(&widget_->model(), &RemoteTreeModel::selectionToggled, this, [this] { saveDataToDisk(); });
  connect(widget_.get(), &RestoreTabWidget::refreshClicked, this, [this] { refreshButton(); });
  connect(widget_.get(), &RestoreTabWidget::snapshotClicked, this, [this] { snapshotView_.openCalendar(); });
  connect(widget_.get(), &RestoreTabWidget::changeDateClicked, this, [this] { snapshotView_.openCalendar(); });
  connect(widget_.get(), &RestoreTabWidget::backClicked, this, [this] { snapshotView_.backButtonAction(true); });
  connect(widget_.get(), &RestoreTabWidget::restoreClicked, this, [this] { RstoreFileFromServer(); });
  // A folder that can't be written to leaves the shown destination as it was. Otherwise the text
  // is read back from destination_ and not taken from the panel's answer.
  connect(widget_.get(), &RestoreTabWidget::destinationChosen, this, [this](const QString& folder) {
    if (destination_.chooseFolder(folder.toStdString(), RestoreDestination::Chooser::Panel) ==
        RestoreDestination::Choice::NotWritable) {
      alert(RestoreDestination::kNoPermissionMessage, RestoreDestination::kNoPermissionTitle);
      return;
    }
    widget_->setRestoreDestination(destination_.restoreDestination());
  });
  widget_->setRestoreDestination(destination_.setRestoreDestinationUI());

  RemoteRenameActions::Hooks renameHooks;
  renameHooks.utilityPath = options_.utilityPath;
  renameHooks.deviceId = [this] { return state_.mRestoreDeviceId; };
  renameHooks.versionLine = options_.versionLine;
  renameHooks.sessionLogsFolder = options_.sessionLogsFolder;
  renameHooks.status = [this](const std::string& text) { status(text); };
  showActivity(renameHooks);
  renameHooks.reload = [this] { widget_->model().reload(); };
  renameHooks.saveSelection = [this] { saveDataToDisk(); };
  renameHooks.logReport = options_.logReport;
  renameHooks.trace = options_.trace;
  renameHooks.encryptionAlert = options_.encryptionCheck;
  renameHooks.recordStart = options_.recordStart;
  renameHooks.recordEnd = options_.recordEnd;
  renameHooks.uploadSessionLog = options_.uploadSessionLog;
  renameHooks.recordMessage = options_.recordMessage;
  renames_ = std::make_unique<RemoteRenameActions>(tree_, std::move(renameHooks));
  // Renames run through the utility, so without its path the names can't be edited in the tree.
  widget_->model().setNamesEditable(!options_.utilityPath.empty());
  connect(&widget_->model(), &RemoteTreeModel::renameRequested, this, [this](const QString& path, const QString& name) {
    // Only the account's stored items are renamed, never a device's or a snapshot's.
    if (!state_.isZTSUser || state_.mode() != RestoreSourceMode::Online) return;
    renames_->commitName(path.toStdString(), name.toStdString());
  });
  connect(widget_.get(), &RestoreTabWidget::deleteClicked, this, [this] { deleteFileFromServer(); });
  connect(widget_.get(), &RestoreTabWidget::shareClicked, this, [this] { shareFile(); });
  connect(widget_->mViewTrashButton(), &QPushButton::clicked, this, [this] { viewTrashButton(); });
  // share_ exists only together with the shareAccount hook; the share methods test share_ and may
  // then call the hook.
  if (options_.shareAccount) share_ = std::make_unique<ShareLinkRequest>(options_.share);
  // Without the utility's path information_ stays null, and getInfo and getFolderSize answer
  // false.
  if (!options_.utilityPath.empty()) {
    RestoreItemInformation::Hooks info;
    info.utilityPath = options_.utilityPath;
    info.proxyFile = options_.proxyFile;
    info.isW2Account = options_.isW2Account;
    info.alert = [this](const std::string& text) { alert(text); };
    info.status = [this](const std::string& text) { status(text); };
    showActivity(info);
    info.trace = options_.trace;
    info.signOut = options_.accountCancelled;
    info.deviceCheck = options_.deviceCheck;
    info.encryptionCheck = options_.encryptionCheck;
    info.clock = options_.clock;
    information_ = RestoreItemInformation::create(std::move(info));
  }
  connect(widget_.get(), &RestoreTabWidget::computerChosen, this, [this](int index) { machineIdChanged(index); });
  connect(widget_.get(), &RestoreTabWidget::getInfoRequested, this, [this](int row) { getInfo(row); });
  connect(widget_.get(), &RestoreTabWidget::removeSelectedRequested, this,
          [this](const QList<int>& rows) { deleteIndexes(rows); });
  connect(widget_.get(), &RestoreTabWidget::removeAllRequested, this, [this] { deleteAllItems(); });
  // A folder being renamed, or inside one, does not open until its rename has answered.
  widget_->model().setExpandGuard([this](const RemoteTreeNode& node) {
    return RemoteTreeBuilder::shouldExpandItem(node, renames_->pendingItems());
  });
  connect(&widget_->model(), &RemoteTreeModel::expandRefused, this, [this](const QModelIndex& index) {
    // The collapse is queued, so it runs after the view has finished the expanding that led here.
    // A persistent index is kept because rows may move or vanish before then, which would leave a
    // plain index stale.
    const QPersistentModelIndex folder(index);
    QMetaObject::invokeMethod(this, [this, folder] { widget_->mOutlineView()->collapse(folder); }, Qt::QueuedConnection);
  });
  RestoreTabMenu::attach(*this);

  versionPane_ = std::make_unique<VersionPaneWidget>(versions_);
  connect(versionPane_.get(), &VersionPaneWidget::closeClicked, this, [this] { removeVersionView(); });
  // The Restore button's choice names a version only while the pane is shown; an empty text takes
  // it back.
  connect(versionPane_.get(), &VersionPaneWidget::versionChoiceChanged, this,
          [this] { widget_->setRestoreChoice(versionPaneShown() ? versions_.selectedVersion() : std::string()); });
  // A file of the account selected in the tree has its versions listed.
  connect(widget_->mOutlineView()->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            const RemoteTreeNode* node = widget_->model().nodeForIndex(current);
            if (!node || !node->isAFile || node->isPlaceholder || !state_.isZTSUser || state_.mIsLocalDiskRestore)
              return;
            showVersionHistory(node->fullPath);
          });
}

// The workers' hooks and lambdas hold this, so re-indexing and the listings are stopped while the
// members they reach still exist.
RestoreTab::~RestoreTab() {
  stopReIndexing();
  if (options_.cancelOtherListings) options_.cancelOtherListings();
  listing_->cancelAll();
}

// The guide goes away even when the drive is ejected; volumeEjected has then shown its alert and
// nothing is listed.
void RestoreTab::refreshButton() {
  hideRefreshGuide();
  if (!volumeEjected()) refresh();
}

void RestoreTab::refresh() {
  // The device's database is being rebuilt: nothing lists it meanwhile.
  if (state_.mIsLocalDiskRestore && isReIndexing()) {
    alert(RemoteContextMenu::kReIndexing);
    return;
  }
  // A utility listing still running is left to finish (the sign-in's listing ends the sign-in); the
  // others are stopped.
  listing_->cancelAll();
  // The tree is reset and the model reloaded before the new listing starts, so the view lets go of
  // the old nodes first. The empty path asks for the top level.
  tree_.setRootNodeWithPath();
  widget_->model().reload();
  listing_->fetchFilesFromServerAtPath("", state_.mIsLocalDiskRestore);
}

void RestoreTab::status(const std::string& text) {
  widget_->DisplayMessage(text);
  if (options_.status) options_.status(text);
}

// Gives the running deletion when there is one, as replacing the object would destroy it in the
// middle of its work. Otherwise a new one is made for each use, so the values copied below, such
// as the user name and account type, are current. The device and the mode are lambdas and are read
// when needed.
RemoteDeleteActions& RestoreTab::deletes() {
  if (deletes_ && deletes_->isRunning()) return *deletes_;
  RemoteDeleteActions::Hooks hooks;
  hooks.utilityPath = options_.utilityPath;
  hooks.storageServiceAccount = state_.isZTSUser;
  hooks.dedup = state_.isDedup;
  hooks.deviceId = [this] { return state_.mRestoreDeviceId; };
  hooks.localDeviceMode = [this] { return state_.mIsLocalDiskRestore; };
  hooks.userName = state_.userName;
  hooks.profile = options_.profile;
  hooks.versionLine = options_.versionLine;
  hooks.sessionLogsFolder = options_.sessionLogsFolder;
  if (options_.deletedListPath) {
    hooks.dedupListPath = options_.deletedListPath(true);
    hooks.productionListPath = options_.deletedListPath(false);
  }
  // Follows the mode at the time of the call, while localEntries below always reads the device's
  // restore set.
  hooks.restoreFiles = [this] {
    return options_.restoreSetFiles ? RestoreSetStore::restoreFiles(options_.restoreSetFiles(state_.mode()).listFile)
                                    : std::vector<std::string>{};
  };
  hooks.confirm = options_.confirm;
  hooks.alert = [this](const std::string& text) { alert(text); };
  hooks.status = [this](const std::string& text) { status(text); };
  showActivity(hooks);
  hooks.busy = options_.deleteInProgress;
  // A path that isn't in the tree, such as one in a folder never opened, causes no reload.
  hooks.removeNode = [this](const std::string& path) {
    if (tree_.deleteNodeFromTreeWithPath(path)) widget_->model().reload();
  };
  hooks.sendData = options_.sendData;
  hooks.logReport = options_.logReport;
  hooks.trace = options_.trace;
  hooks.ended = [this](RemoteDeleteActions::Outcome outcome) {
    // The trash holds something new only when items were deleted.
    if (outcome == RemoteDeleteActions::Outcome::Done) state_.shouldDisplayDedupTrashRfreshGuide = true;
    // Saved whatever the outcome, since removeNode may have taken items from the tree before the
    // deletion ended.
    saveDataToDisk();
  };
  hooks.recordStart = options_.recordStart;
  hooks.recordEnd = options_.recordEnd;
  hooks.uploadSessionLog = options_.uploadSessionLog;
  hooks.recordMessage = options_.recordMessage;
  hooks.accountCancelled = options_.accountCancelled;
  hooks.machineAdopted = options_.machineAdopted;
  hooks.encryptionCheck = options_.encryptionCheck;
  hooks.localEntries = [this] {
    return options_.restoreSetFiles
               ? RestoreSetStore::namesAndFolders(options_.restoreSetFiles(RestoreSourceMode::Local).listFile)
               : std::vector<std::pair<std::string, bool>>{};
  };
  hooks.localDestination = options_.deviceFolder ? options_.deviceFolder() : std::string();
  hooks.removeFromDeviceIndex = options_.removeFromDeviceIndex;
  hooks.deviceSpaceChanged = options_.deviceSpaceChanged;
  deletes_ = std::make_unique<RemoteDeleteActions>(std::move(hooks));
  return *deletes_;
}

// True means that the deletion must not go on and that the person has been told why. An online
// deletion is not held up by the drive or by re-indexing.
bool RestoreTab::localDeleteRefused() {
  if (!state_.mIsLocalDiskRestore) return false;
  if (volumeEjected()) return true;
  if (isReIndexing()) {
    alert(RemoteContextMenu::kReIndexing);
    return true;
  }
  return false;
}

bool RestoreTab::deleteFileFromServer() {
  if (options_.utilityPath.empty() || localDeleteRefused()) return false;
  return deletes().deleteFileFromServer();
}

bool RestoreTab::delteFile(const std::string& fullPath) {
  if (options_.utilityPath.empty() || localDeleteRefused()) return false;
  // Tree paths have no leading slash: "/docs/a.txt" is looked up as "docs/a.txt", while the
  // deletion gets the path as it came. A path with no node is passed on as not being a folder.
  const RemoteTreeNode* node = tree_.nodeForPath(!fullPath.empty() && fullPath.front() == '/' ? fullPath.substr(1) : fullPath);
  return deletes().delteFile(fullPath, node && !node->isAFile);
}

bool RestoreTab::shareFile() {
  if (!share_) return false;
  // The key is checked before the selection, so with a private key this alert shows even when
  // nothing is selected.
  if (!state_.isDefaultKey) {
    alert("Your account has been configured with a private encryption key.\nFile/folder sharing is allowed only "
          "for a default key account.");
    return false;
  }
  std::vector<ShareLinkRequest::Item> items;
  for (const RemoteTreeNode* node : tree_.getAllSelectedNode()) items.push_back({node->fullPath, node->isAFile});
  if (items.empty()) {
    alert("Select file(s)/folder(s) to share.");
    return false;
  }
  return share(std::move(items));
}

// Shares the clicked item alone, whatever is ticked in the tree.
bool RestoreTab::shareFileFromMenu(const RemoteTreeNode* clicked) {
  if (!share_ || !clicked || clicked->isPlaceholder || clicked->fullPath.empty()) return false;
  if (!state_.isDefaultKey) {
    alert("Your account has been configured with a private encryption key. \nFile/folder sharing is allowed only "
          "for a default key account.");
    return false;
  }
  return share({{clicked->fullPath, clicked->isAFile}});
}

// Needs share_, which both callers have checked. The account is fetched for each request, and its
// computer is then replaced with the one chosen in this tab, so the link is asked for the items
// the tree shows.
bool RestoreTab::share(std::vector<ShareLinkRequest::Item> items) {
  ShareLinkRequest::Account account = options_.shareAccount();
  account.dedup = state_.isDedup;
  account.nickName = state_.mRestoreNickName;
  account.deviceId = state_.mRestoreDeviceId;
  return share_->share(account, std::move(items));
}

// The first entry with an id wins: adding the same id again, even with another nickname, changes
// nothing. Indexes into the array stay valid because entries are only appended here.
void RestoreTab::addOnlineComputer(const ComputerMenu::Computer& computer) {
  if (computer.id.empty()) return;
  for (const auto& known : onlineDeviceArray_)
    if (known.id == computer.id) return;
  onlineDeviceArray_.push_back(computer);
}

// Only a real change of id or nickname is announced, so filling the menu again with the same
// computer emits no signal.
void RestoreTab::setComputer(const std::string& deviceId, const std::string& nickName) {
  if (deviceId == state_.mRestoreDeviceId && nickName == state_.mRestoreNickName) return;
  state_.mRestoreDeviceId = deviceId;
  state_.mRestoreNickName = nickName;
  emit computerChosen(QString::fromStdString(deviceId), QString::fromStdString(nickName));
}

// The list is built anew, so an old index could point to another computer; the choice goes back to
// the first entry.
void RestoreTab::getNickName() {
  if (!state_.isDedup) return;
  localDiskDetailArray_ = options_.pathListFile ? ComputerMenu::localComputers(options_.pathListFile(), options_.trace)
                                                : std::vector<ComputerMenu::Computer>{};
  localSelectedIndex_ = 0;
}

// Only dedup accounts have a computer menu, and it is left alone while their snapshots are shown.
void RestoreTab::setNickNameMenu(bool fromLogin) {
  if (!state_.isDedup || state_.isSnapShotForDedup) return;
  const bool local = state_.mIsLocalDiskRestore;
  const auto device = options_.deviceInformationFile ? ComputerMenu::deviceInformation(options_.deviceInformationFile())
                                                     : std::nullopt;
  const auto menu = ComputerMenu::setNickNameMenu(local ? localDiskDetailArray_ : onlineDeviceArray_, local, device,
                                                  fromLogin, state_.mRestoreDeviceId,
                                                  options_.folderName ? options_.folderName() : std::string());
  // The index kept is the entry shown, so choosing that entry again changes nothing.
  (local ? localSelectedIndex_ : onlineSelectedIndex_) = menu.selected;
  // computerChosen may go out here, before the widget has the new titles, so a receiver shouldn't
  // read the menu.
  setComputer(menu.deviceId, menu.nickName);
  widget_->mNickName()->setVisible(true);
  widget_->setComputerMenu(menu.titles, menu.selected);
}

bool RestoreTab::machineIdChanged(int index) {
  if (!state_.isDedup) return false;
  removeVersionView();
  const bool local = state_.mIsLocalDiskRestore;
  // A reference to the index of the current mode: the device's and the account's computers are
  // separate lists, and the assignment further down must reach the right one.
  int& shown = local ? localSelectedIndex_ : onlineSelectedIndex_;
  const auto choice = ComputerMenu::machineIdChanged(local ? localDiskDetailArray_ : onlineDeviceArray_, index, shown);
  if (!choice) return false;
  setComputer(choice->deviceId, choice->nickName);
  // The set belongs to the computer just left. The files, the tree's set and the table are emptied
  // together, so that none of them keeps its items.
  if (choice->emptiesRestoreSet && options_.restoreSetFiles) {
    RestoreSetStore::saveEmptyDataToDisk(options_.restoreSetFiles(state_.mode()));
    tree_.mBackupSet().clear();
    widget_->updateRestoreSet({});
  }
  // Kept before the hook and the refresh run, so both find the new computer as the one shown.
  shown = index;
  if (options_.computerChanged) options_.computerChanged();
  refresh();
  return true;
}

// The step is decided from the state and the clicked node; only the Expand and Relist steps use
// the node afterwards. Expanding lets the model ask for the content itself, while relisting drops
// what the folder had and fetches it again.
bool RestoreTab::RefreshRemoteView(const QModelIndex& clicked) {
  RemoteTreeNode* node = clicked.isValid() ? widget_->model().nodeForIndex(clicked) : nullptr;
  const bool mounted = !options_.driveMounted || options_.driveMounted();
  switch (RemoteContextMenu::refreshRemoteView(state_, mounted, isReIndexing(), state_.mIsLocalDiskRestore ? 1 : 0,
                                               node)) {
    case RemoteContextMenu::RefreshStep::VolumeEjected:
      alert(RemoteContextMenu::kVolumeEjected);
      return false;
    case RemoteContextMenu::RefreshStep::ReIndexing:
      alert(RemoteContextMenu::kReIndexing);
      return false;
    case RemoteContextMenu::RefreshStep::NoRow:
      return false;
    case RemoteContextMenu::RefreshStep::Expand:
      if (node->isAFile) return false;
      widget_->mOutlineView()->expand(clicked.siblingAtColumn(0));
      return true;
    case RemoteContextMenu::RefreshStep::Relist: {
      if (node->isAFile) return false;
      // Copied first, because relisting changes the tree that owns the node.
      const std::string path = node->fullPath;
      RemoteContextMenu::relistFolder(tree_, *node);
      widget_->model().reload();
      listing_->fetchFilesFromServerAtPath(path, state_.mIsLocalDiskRestore);
      return true;
    }
  }
  return false;
}

// Needs a folder with a path: the root, files and placeholder rows are turned away without an
// alert.
bool RestoreTab::searchFile(const RemoteTreeNode* clicked) {
  if (!options_.searchFolder || volumeEjected()) return false;
  if (state_.mIsLocalDiskRestore && isReIndexing()) {
    alert(RemoteContextMenu::kReIndexing);
    return false;
  }
  if (!clicked || clicked->isPlaceholder || clicked->isAFile || clicked->fullPath.empty()) return false;
  status("");
  if (state_.mIsLocalDiskRestore) {
    // A device search takes the folder with slashes at both ends, "/docs/" for "docs", and shows
    // the same text.
    const std::string key = "/" + clicked->fullPath + "/";
    options_.searchFolder(key, "", true, key);
    return true;
  }
  // An online search takes "docs/" without the leading slash and "*" as its text. root keeps the
  // stored name; only shown is changed below.
  const std::string root = clicked->fullPath + "/";
  std::string shown = root;
  // An older account's snapshot folders are stored under its older login name; the field shows the
  // account's name in its place.
  if (!state_.isZTSUser && shown.find("BackUp_nightly.") != std::string::npos && !state_.loggedUserName.empty()) {
    // The search goes on behind the inserted name, so an account name that contains the older one
    // isn't replaced again. With "old" and "old2", "old/BackUp_nightly.1/" becomes
    // "old2/BackUp_nightly.1/" and the next look starts at position 4.
    for (std::size_t at = shown.find(state_.loggedUserName); at != std::string::npos;
         at = shown.find(state_.loggedUserName, at + state_.userName.size()))
      shown.replace(at, state_.loggedUserName.size(), state_.userName);
  }
  options_.searchFolder("*", root, false, shown);
  return true;
}

bool RestoreTab::viewTrash(const RemoteTreeNode* clicked) {
  // Older accounts keep snapshots instead of a trash: the menu's item switches them on.
  if (!state_.isZTSUser) {
    enableSnapshots();
    return true;
  }
  hideRefreshGuide();
  if (!options_.viewTrashFolder) return false;
  if (!clicked || clicked->isPlaceholder || clicked->isAFile || clicked->fullPath.empty()) return false;
  status("");
  options_.viewTrashFolder("/" + clicked->fullPath + "/");
  return true;
}

// For an older account the button switches snapshots on or off by their present state, while the
// menu's item in viewTrash only switches them on.
bool RestoreTab::viewTrashButton() {
  if (!state_.isZTSUser) {
    snapshots_.toggle(state_.userName);
    return true;
  }
  hideRefreshGuide();
  if (!options_.showTrashPage) return false;
  status("");
  options_.showTrashPage();
  return true;
}

void RestoreTab::enableSnapshots() { snapshots_.enableSnapshots(); }

void RestoreTab::disableSnapshots() { snapshots_.disableSnapshots(); }

RestoreSnapshotsSwitch::Hooks RestoreTab::snapshotsHooks() {
  RestoreSnapshotsSwitch::Hooks hooks;
  hooks.status = [this](const std::string& text) { status(text); };
  hooks.spinning = [this](bool spinning) { setSpinning(spinning); };
  hooks.alert = [this](const std::string& text) { alert(text); };
  // The tree is listed again after a switch, as what the account shows depends on its snapshots.
  hooks.switched = [this] {
    widget_->mViewTrashButton()->setToolTip(QObject::tr("Historical view of your backed up files and folders"));
    refresh();
  };
  return hooks;
}

RestoreSnapshotView::Hooks RestoreTab::snapshotViewHooks() {
  RestoreSnapshotView::Hooks hooks;
  hooks.restoreSetFiles = options_.restoreSetFiles;
  hooks.refresh = [this] { refresh(); };
  hooks.pickDate = options_.pickSnapshotDate;
  return hooks;
}

void RestoreTab::hideRefreshGuide() { widget_->displayRefreshGuide(false, false); }

// The starter lives only for this call, so whatever is needed later, the file list and the sources
// waiting for a code, is copied out of it before it goes.
bool RestoreTab::restoreFolderVersion(const RemoteTreeNode* clicked, long n) {
  if (!options_.restoreSetFiles) return false;
  if (!clicked || clicked->isPlaceholder || clicked->isAFile || clicked->fullPath.empty()) return false;
  if (state_.mIsLocalDiskRestore) return false;  // a device keeps no folder versions
  removeVersionView();
  widget_->setRestoreDestination(destination_.setRestoreDestinationUI());
  RestoreStarter starter(state_, tree_, builder_, starterHooks());
  const RestoreSetFiles files = options_.restoreSetFiles(state_.mode());
  const bool started = starter.restoreFolderVersion(n, clicked->fullPath, files, sources());
  restoredFiles_ = starter.mRestoreFilesList();
  // Replaced only when this start asked for a code; otherwise the earlier value stays.
  if (starter.pendingSources()) pendingSources_ = *starter.pendingSources();
  // Read again even when nothing was started, because the folder may have been stored before the
  // gate refused.
  widget_->updateRestoreSet(RestoreSetStore::restoreFiles(files.listFile));
  return started;
}

// Works in device mode only and one run at a time. The checks of the drive, a scheduled backup and
// the person's consent are handed to DeviceReindex as hooks.
bool RestoreTab::reIndexLocalDisk() {
  if (options_.utilityPath.empty() || !state_.mIsLocalDiskRestore) return false;
  if (isReIndexing()) return false;
  DeviceReindex::Hooks hooks;
  hooks.utilityPath = options_.utilityPath;
  hooks.driveMounted = options_.driveMounted;
  hooks.scheduledBackupRuns = options_.scheduledBackupRuns;
  hooks.confirm = options_.confirm;
  hooks.alert = [this](const std::string& text) { alert(text); };
  hooks.removePanes = [this] {
    removeVersionView();
    widget_->restoreSetTable()->hide();
  };
  // The restore-set table was hidden by removePanes and comes back together with the tree.
  hooks.treeShown = [this](bool shown) {
    widget_->mOutlineView()->setVisible(shown);
    if (shown) widget_->restoreSetTable()->show();
  };
  hooks.flags = options_.reIndexFlags;
  showActivity(hooks);
  hooks.listAgain = [this] { refresh(); };
  hooks.sendData = options_.sendData;
  hooks.trace = options_.trace;
  hooks.markerFile = options_.reIndexMarkerFile;
  hooks.deviceFolder = options_.deviceFolder;
  hooks.databaseFolder = options_.databaseFolder;
  hooks.consoleUser = options_.profile;
  hooks.userName = state_.userName;
  hooks.mpcName = options_.mpcName ? options_.mpcName() : std::string();
  // The object of a finished run is replaced here; a run still going was turned away above.
  reindex_ = DeviceReindex::create(std::move(hooks));
  const bool started = reindex_->reIndexLocalDisk(state_.isDedup, state_.mRestoreDeviceId);
  if (started) widget_->model().reload();
  return started;
}

void RestoreTab::stopReIndexing() {
  if (reindex_) reindex_->stopReIndexing();
}

// A missing or unreadable file, another kind of content or a missing key all count as no, so the
// menu's item shows only on a clear true.
bool RestoreTab::shouldRecreateDB() const {
  if (options_.recreateDBFile.empty()) return false;
  const auto stored = platform::PropertyList::readFile(options_.recreateDBFile);
  if (!stored || !stored->asDict()) return false;
  const auto it = stored->asDict()->find("ShouldRecreateDB");
  return it != stored->asDict()->end() && it->second.boolValue(false);
}

// The mark is cleared before the request is sent. If that can't be written, nothing is sent and
// the mark stays, so the person can try again.
bool RestoreTab::RecreateArchiveCleanupDB() {
  if (options_.recreateDBFile.empty() || !options_.sendData) return false;
  // The item leaves the menu again once the request is on its way.
  if (!platform::PropertyList::writeFile(options_.recreateDBFile,
                                         platform::PlistValue(platform::PlistDict{{"ShouldRecreateDB", false}}), 0600)) {
    if (options_.trace) options_.trace("The cleanup database's rebuild could not be recorded");
    return false;
  }
  nlohmann::json data{{"ProfileName", options_.profile}, {"UserName", state_.userName}, {"isDedup", state_.isDedup}};
  // Only an account without dedup names its computer in the request.
  if (!state_.isDedup) data["MPCName"] = options_.mpcName ? options_.mpcName() : std::string();
  options_.sendData({{"type", "RecreateArchiveCleanupDB"}, {"data", data}});
  return true;
}

// Shows the alert itself, so a caller only has to stop on true. Online mode and an unset hook
// count as not ejected.
bool RestoreTab::volumeEjected() {
  if (!state_.mIsLocalDiskRestore || !options_.driveMounted || options_.driveMounted()) return false;
  alert(RemoteContextMenu::kVolumeEjected);
  return true;
}

bool RestoreTab::getFolderSize(const RemoteTreeNode* clicked) {
  if (!information_ || volumeEjected()) return false;
  if (!clicked || clicked->isPlaceholder || clicked->fullPath.empty()) return false;
  if (state_.mIsLocalDiskRestore && isReIndexing()) {
    alert(RemoteContextMenu::kReIndexing);
    return false;
  }
  RestoreItemInformation::Item folder;
  folder.fullPath = clicked->fullPath;
  folder.storageService = state_.isZTSUser;
  folder.local = state_.mIsLocalDiskRestore;
  folder.snapshot = state_.mode() == RestoreSourceMode::Snapshot;
  // Only a snapshot's size depends on a date; in the other modes it stays empty.
  folder.snapshotEndDate = folder.snapshot ? state_.endDate : std::string();
  folder.deviceId = state_.mRestoreDeviceId;
  folder.nickName = state_.mRestoreNickName;
  return information_->getFolderSize(folder);
}

bool RestoreTab::getInfo(int row) {
  if (!information_ || !options_.restoreSetFiles || volumeEjected() || row < 0) return false;
  const auto list = RestoreSetStore::readList(options_.restoreSetFiles(state_.mode()).listFile);
  // The row comes from the table and the list from the file, so the range is checked before the
  // entry is read: with 3 entries, rows 0 to 2 pass.
  if (static_cast<std::size_t>(row) >= list.size() || !list[row].asDict()) return false;
  const auto& entry = *list[row].asDict();
  const auto name = entry.find("FileName");
  const auto type = entry.find("FileType");
  if (name == entry.end() || !name->second.asString()) return false;
  RestoreItemInformation::Item item;
  item.fullPath = *name->second.asString();
  // The restore set may store paths with a leading slash; the item gets the tree's form without
  // it.
  if (!item.fullPath.empty() && item.fullPath.front() == '/') item.fullPath.erase(0, 1);
  // An entry with no type, or with any type but "File", is treated as a folder.
  item.isFile = type != entry.end() && type->second.asString() && *type->second.asString() == "File";
  item.storageService = state_.isZTSUser;
  item.local = state_.mIsLocalDiskRestore;
  item.deviceId = state_.mRestoreDeviceId;
  item.nickName = state_.mRestoreNickName;
  return information_->getInfo(item);
}

// Rows are turned into paths through the stored list, which has to be in the table's order. Rows
// out of range are skipped, and when none is left no question is asked.
bool RestoreTab::deleteIndexes(const QList<int>& rows) {
  if (!options_.restoreSetFiles) return false;
  const auto paths = RestoreSetStore::restoreFiles(options_.restoreSetFiles(state_.mode()).listFile);
  std::vector<std::string> chosen;
  for (int row : rows)
    if (row >= 0 && static_cast<std::size_t>(row) < paths.size()) chosen.push_back(paths[row]);
  if (chosen.empty()) return false;
  std::string text;
  for (const auto& path : chosen) text += (text.empty() ? "" : "\n") + path;
  // The hook stands in for the panel, so the question can be answered without a dialog.
  const bool remove = options_.confirmRemoval ? options_.confirmRemoval(text)
                                              : RestoreSetRemovalPanel::ask(text, widget_->window());
  if (!remove) return false;
  removeContentsFromRestoreSetWithDetails(chosen);
  return true;
}

void RestoreTab::removeContentsFromRestoreSetWithDetails(const std::vector<std::string>& paths) {
  const std::size_t setSize = options_.restoreSetFiles
                                  ? RestoreSetStore::restoreFiles(options_.restoreSetFiles(state_.mode()).listFile).size()
                                  : 0;
  // Compares counts only: 3 paths against a set of 3 clear the whole tree. paths must therefore be
  // entries of the set, each given once, as deleteIndexes passes them.
  if (paths.size() == setSize)
    tree_.removeAllNode();
  else
    tree_.removeNodesWithPathArray(paths);
  // The save reads the selection from the tree, so it has to come after the removal.
  saveDataToDisk();
  widget_->model().reload();
}

// With no confirm hook the answer counts as No and the set is kept.
bool RestoreTab::deleteAllItems() {
  if (!options_.confirm || !options_.confirm("Are you sure you want to remove all item(s) from restore set ?"))
    return false;
  tree_.removeAllNode();
  saveDataToDisk();
  widget_->model().reload();
  return true;
}

// Takes a path with or without a leading slash. The restore set is written again only when a node
// was really removed.
void RestoreTab::deleteFileFromTreeView(const std::string& path) {
  const std::string fullPath = !path.empty() && path.front() == '/' ? path.substr(1) : path;
  if (!fullPath.empty() && tree_.deleteNodeFromTreeWithPath(fullPath)) {
    widget_->model().reload();
    saveDataToDisk();
  }
}

// The paths are first written to the list file, and the message that comes back is then sent. No
// message and no paths is a plain nothing to do; no message with paths present is a failure,
// traced with its reason.
void RestoreTab::handDeletedPathsToDaemon(const std::vector<std::string>& paths) {
  if (!options_.deletedListPath) return;
  DeletedPathsForDaemon deleted(state_.isDedup);
  for (const auto& path : paths) deleted.addTreePath(path);
  std::string why;
  const auto message = deleted.hand(options_.deletedListPath(state_.isDedup), options_.profile, state_.userName, &why);
  if (message && options_.sendData)
    options_.sendData(*message);
  else if (!message && !deleted.empty() && options_.trace)
    options_.trace("The deleted paths could not be listed for the daemon: " + why);
}

void RestoreTab::RenameFile(const QModelIndex& index) {
  if (state_.mIsLocalDiskRestore && isReIndexing()) {
    alert(RemoteContextMenu::kReIndexing);
    return;
  }
  hideRefreshGuide();
  if (!index.isValid() || options_.utilityPath.empty()) return;
  status("");
  // Only opens the name for editing, also when another column was clicked. The new name comes back
  // through renameRequested, where the account and mode are checked.
  widget_->mOutlineView()->edit(index.siblingAtColumn(RemoteTreeModel::NameColumn));
}

TrashOperationLog::Hooks RestoreTab::trashLogHooks() const {
  TrashOperationLog::Hooks hooks;
  hooks.sessionLogsFolder = options_.sessionLogsFolder;
  hooks.versionLine = options_.versionLine;
  // A copy, so the log keeps the account under which the operation began.
  hooks.userName = state_.userName;
  hooks.recordStart = options_.recordStart;
  hooks.recordEnd = options_.recordEnd;
  hooks.uploadSessionLog = options_.uploadSessionLog;
  hooks.recordMessage = options_.recordMessage;
  hooks.interactiveLine = [](const std::string& line) {
    DKBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
  };
  hooks.logReport = options_.logReport;
  return hooks;
}

// The table is filled from the file just written and not from the tree, so it shows what a restore
// would really read. Without restore-set files nothing is saved.
void RestoreTab::saveDataToDisk() {
  if (!options_.restoreSetFiles) return;
  const RestoreSetFiles files = options_.restoreSetFiles(state_.mode());
  RestoreSetStore::saveDataToDisk(files, tree_.getBackupSet(), tree_, state_);
  widget_->updateRestoreSet(RestoreSetStore::restoreFiles(files.listFile));
}

void RestoreTab::setSpinning(bool spinning) {
  widget_->setSpinning(spinning);
  if (!options_.backupOrRestoreActive) return;
  // Raised only for device work, and only when no other backup or restore has raised it already;
  // raisedActiveFlag_ remembers that this tab did. Lowering looks at that mark alone, so another
  // operation's flag is never cleared here, and a change of mode during the work doesn't leave
  // this one up.
  if (spinning && state_.mIsLocalDiskRestore && !raisedActiveFlag_ && !backupOrRestoreIsActive()) {
    raisedActiveFlag_ = true;
    options_.backupOrRestoreActive(true);
  } else if (!spinning && raisedActiveFlag_) {
    raisedActiveFlag_ = false;
    options_.backupOrRestoreActive(false);
  }
}

void RestoreTab::alert(const std::string& text, const std::string& title) {
  if (options_.alert) options_.alert(text, title);
}

}  // namespace velmor::app
