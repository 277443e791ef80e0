#include "app/shell/ResultsPages.h"

#include <utility>

#include "app/restore/RestoreTab.h"
#include "app/restore/RestoreRequestBuilder.h"
#include "app/restore/SearchActions.h"
#include "app/restore/UtilityTrashPutBack.h"
#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

namespace {

const char* kindText(TrashViewWidget::Outcome::Kind kind) {
  switch (kind) {
    case TrashViewWidget::Outcome::Kind::Done: return "done";
    case TrashViewWidget::Outcome::Kind::Failed: return "failed";
    case TrashViewWidget::Outcome::Kind::Cancelled: return "cancelled";
    case TrashViewWidget::Outcome::Kind::NothingDone: break;
  }
  return "nothing done";
}

}  // namespace

ResultsPages::ResultsPages(Shell shell) : shell_(std::move(shell)) {
  search_ = new SearchViewWidget(hooks(false), [this](const SearchViewWidget::DeleteOutcome& outcome) {
    // What was deleted leaves the daemon's records at every end, a failure's too.
    if (RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr) tab->handDeletedPathsToDaemon(outcome.deleted);
    if (searchLog_) {
      using Kind = SearchViewWidget::DeleteOutcome::Kind;
      using TrashKind = TrashViewWidget::Outcome::Kind;
      const TrashKind kind = outcome.kind == Kind::Done        ? TrashKind::Done
                             : outcome.kind == Kind::Failed    ? TrashKind::Failed
                             : outcome.kind == Kind::Cancelled ? TrashKind::Cancelled
                                                               : TrashKind::NothingDone;
      searchLog_->ended({TrashViewWidget::Outcome::Operation::Delete, kind, searchAsked_, outcome.deleted, outcome.error});
      searchLog_.reset();
    }
    if (shell_.trace)
      shell_.trace("search view delete ended: " + std::to_string(outcome.deleted.size()) + " deleted" +
                   (outcome.error.empty() ? std::string() : ", " + outcome.error));
  });
  search_->setObjectName(QStringLiteral("SearchPage"));
  search_->setDeleteStarted([this](const std::vector<std::string>& paths) {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    TrashOperationLog::Hooks records = tab ? tab->trashLogHooks() : TrashOperationLog::Hooks{};
    records.searchView = true;
    searchAsked_ = paths.size();
    searchLog_ = std::make_unique<TrashOperationLog>(std::move(records));
    searchLog_->started(TrashViewWidget::Outcome::Operation::Delete, paths);
  });
  TrashViewWidget::Operations operations;
  operations.putBack = [this]() -> std::unique_ptr<TrashPutBack> {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    return std::make_unique<UtilityTrashPutBack>(shell_.utility, tab ? tab->state().mRestoreDeviceId : std::string());
  };
  operations.started = [this](TrashViewWidget::Outcome::Operation operation, const std::vector<std::string>& paths) {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    TrashOperationLog::Hooks records = tab ? tab->trashLogHooks() : TrashOperationLog::Hooks{};
    records.notifyMonitor = shell_.monitorNotice;
    trashLog_ = std::make_unique<TrashOperationLog>(std::move(records));
    trashLog_->started(operation, paths);
  };
  operations.ended = [this](const TrashViewWidget::Outcome& outcome) {
    if (trashLog_) trashLog_->ended(outcome);
    trashLog_.reset();
    if (!shell_.trace) return;
    const bool putBack = outcome.operation == TrashViewWidget::Outcome::Operation::PutBack;
    shell_.trace(std::string("trash view ") + (putBack ? "put back" : "delete") + " " + kindText(outcome.kind) +
                 ": " + std::to_string(outcome.items.size()) + " of " + std::to_string(outcome.asked) +
                 (outcome.reason.empty() ? std::string() : ", " + outcome.reason));
  };
  trash_ = new TrashViewWidget(hooks(true), std::move(operations));
  trash_->setObjectName(QStringLiteral("TrashPage"));
  makeTreeTrash();
  trashPage_ = new QStackedWidget;
  trashPage_->setObjectName(QStringLiteral("TrashPages"));
  trashPage_->addWidget(trash_);
  trashPage_->addWidget(treeTrash_);
}

ResultsPages::~ResultsPages() {
  delete search_.data();
  delete trashPage_.data();
}

void ResultsPages::showTrashPage(bool tree) {
  if (!trashPage_) return;
  if (tree && treeTrash_) trashPage_->setCurrentWidget(treeTrash_);
  if (!tree && trash_) trashPage_->setCurrentWidget(trash_);
}

void ResultsPages::makeTreeTrash() {
  RestoreUtilityListing::Options listing;
  listing.executable = shell_.utility;
  listing.proxyFile = shell_.proxyFile;
  listing.screen = ListingScreen::treeTrash;
  listing.restoreDeviceId = [this] { return treeTrash_ ? treeTrash_->deviceId() : std::string(); };
  listing.finished = [this](const RemoteTreeBuilder::Answer& answer) {
    if (treeTrash_) treeTrash_->listingFinished(answer);
  };
  listing.failed = [this](const std::string& text, const std::string& root) {
    if (treeTrash_) treeTrash_->listingFailed(text, root);
  };
  treeListing_ = RestoreUtilityListing::create(std::move(listing));

  RestoreVersionListing::Options versions;
  versions.executable = shell_.utility;
  versions.proxyFile = shell_.proxyFile;
  versions.trash = true;
  versions.restoreDeviceId = [this] { return treeTrash_ ? treeTrash_->deviceId() : std::string(); };
  versions.finished = [this](const std::vector<VersionViewController::VersionRecord>& records) {
    if (treeTrash_) treeTrash_->versionsListed(records);
  };
  versions.failed = [this](const std::string& text) {
    if (shell_.trace) shell_.trace("The versions of the trashed file could not be listed: " + text);
    if (treeTrash_) treeTrash_->versionsFailed();
  };
  treeVersions_ = RestoreVersionListing::create(std::move(versions));

  TrashDeduplicationViewController::Hooks h;
  h.listVersions = [this](const std::string& path, const std::string&) { treeVersions_->start(path); };
  h.reIndexing = shell_.reIndexing;
  h.putAwayProgress = shell_.putAwayProgress;
  h.restoreVersion = [this](const VersionViewController& chosen) {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    return tab && tab->startOtherViewVersionRestore(chosen);
  };
  h.files = [] { return SearchActions::filesFor(false, VDSupportFileManager::vdFileManager()); };
  h.account = [this] {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    RestoreTabState state;
    if (tab) {
      state.isZTSUser = tab->state().isZTSUser;
      state.isDedup = tab->state().isDedup;
      state.isNewDBZTSUser = tab->state().isNewDBZTSUser;
    } else {
      state.isDedup = shell_.isDedup && shell_.isDedup();
    }
    return state;
  };
  h.listFolder = [this](const std::string& folder, const std::string&) { treeListing_->start(folder); };
  h.cancelListings = [this] { treeListing_->cancelAll(); };
  h.setRestoreTabMenusEnabled = [this](bool enabled) {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    if (!tab) return;
    tab->widget().mDestination()->setEnabled(enabled);
    tab->widget().mNickName()->setEnabled(enabled);
  };
  h.restoreTabRestoreRuns = [this] {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    return tab && tab->state().isRestoreRunning;
  };
  h.startRestore = [this] {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    if (!tab) {
      if (shell_.trace) shell_.trace("restore of the trash refused: no Restore tab");
      return false;
    }
    return tab->startResultsRestore(RestoreRequestBuilder::kTreeTrash, false);
  };
  h.emptyTrash = [this](const std::string& deviceId, TrashDeduplicationViewController::EmptyDone done) {
    ResultsDeletion::Callbacks callbacks;
    callbacks.ended = [done = std::move(done)](ResultsDeletion::End end, const std::string& error) {
      using EmptyEnd = TrashDeduplicationViewController::EmptyEnd;
      done(end == ResultsDeletion::End::Done     ? EmptyEnd::Done
           : end == ResultsDeletion::End::Failed ? EmptyEnd::Failed
                                                 : EmptyEnd::Cancelled,
           error);
    };
    if (!emptying_.start(shell_.utility, true, deviceId, {"/"}, std::move(callbacks)) && shell_.trace)
      shell_.trace("empty trash refused: a delete runs");
  };
  h.putBack = [this]() -> std::unique_ptr<TrashPutBack> {
    return std::make_unique<UtilityTrashPutBack>(shell_.utility, treeTrash_ ? treeTrash_->deviceId() : std::string());
  };
  h.started = [this](TrashViewWidget::Outcome::Operation operation, const std::vector<std::string>& paths) {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    TrashOperationLog::Hooks records = tab ? tab->trashLogHooks() : TrashOperationLog::Hooks{};
    if (operation == TrashViewWidget::Outcome::Operation::PutBack) records.notifyMonitor = shell_.monitorNotice;
    records.emptyTrash = operation == TrashViewWidget::Outcome::Operation::Delete;
    treeTrashLog_ = std::make_unique<TrashOperationLog>(std::move(records));
    treeTrashLog_->started(operation, paths);
  };
  h.ended = [this](const TrashViewWidget::Outcome& outcome) {
    if (treeTrashLog_) treeTrashLog_->ended(outcome);
    treeTrashLog_.reset();
    if (!shell_.trace) return;
    const bool putBack = outcome.operation == TrashViewWidget::Outcome::Operation::PutBack;
    shell_.trace(std::string("tree trash ") + (putBack ? "put back" : "empty trash") + " " + kindText(outcome.kind) +
                 (outcome.reason.empty() ? std::string() : ", " + outcome.reason));
  };
  h.alert = [this](const std::string& text) {
    if (shell_.alert) shell_.alert(text);
  };
  h.machineAdopted = [this] {
    if (shell_.machineAdopted) shell_.machineAdopted();
  };
  h.confirm = [this](const std::string& question) { return shell_.ask && shell_.ask(question, {"Yes", "No"}) == 1; };
  h.displayRemoteView = [this] {
    if (shell_.displayRestoreView) shell_.displayRestoreView();
  };
  h.takeRefreshGuideRequest = [this] {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    return tab && std::exchange(tab->state().shouldDisplayDedupTrashRfreshGuide, false);
  };
  h.trace = shell_.trace;
  h.clock = shell_.clock;
  treeTrash_ = new TrashDeduplicationViewController(std::move(h));
  treeTrash_->setObjectName(QStringLiteral("TreeTrashPage"));
}

void ResultsPages::showRestoreProgress(RestoreProgressView::Starter from, QWidget* pane) {
  using Starter = RestoreProgressView::Starter;
  // Out of the views that do not hold this restore first, then into the one that does.
  if (search_ && from != Starter::Search) search_->showProgressPane(nullptr);
  if (trash_ && from != Starter::TrashSearch) trash_->showProgressPane(nullptr);
  if (treeTrash_ && from != Starter::TrashTree) treeTrash_->showProgressView(nullptr);
  if (!pane) return;
  if (from == Starter::Search && search_) search_->showProgressPane(pane);
  if (from == Starter::TrashSearch && trash_) trash_->showProgressPane(pane);
  if (from == Starter::TrashTree && treeTrash_) treeTrash_->showProgressView(pane);
}

void ResultsPages::restoreEnded(RestoreProgressView::Starter starter, RestoreProgressView::Ending ending,
                                const std::string& errorText) {
  if (ending == RestoreProgressView::Ending::Failed && shell_.trace)
    shell_.trace("restore of results failed: " + errorText);
  if (starter == RestoreProgressView::Starter::Search && search_) search_->searchRestoreEnded();
  if (starter == RestoreProgressView::Starter::TrashSearch && trash_) trash_->trashRestoreEnded();
  if (starter == RestoreProgressView::Starter::TrashTree && treeTrash_)
    treeTrash_->trashRestoreEnded(ending == RestoreProgressView::Ending::Finished);
}

PagedResultsWidget::Hooks ResultsPages::hooks(bool trashView) {
  PagedResultsWidget::Hooks h;
  h.utilityPath = shell_.utility;
  h.clock = shell_.clock;
  if (!trashView) {
    h.deleteFromTree = [this](const std::string& path) {
      if (RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr) tab->deleteFileFromTreeView(path);
    };
    h.isOlderAccount = shell_.isOlderAccount;
    h.olderUtilityPath = shell_.olderUtility;
  }
  h.isDedup = shell_.isDedup;
  h.destinationVolumeExists = [this] {
    const std::string volume = shell_.destinationVolume ? shell_.destinationVolume() : std::string();
    return !volume.empty() && shell_.exists && shell_.exists(volume);
  };
  h.destinationPath = [this] { return shell_.destinationVolume ? shell_.destinationVolume() : std::string(); };
  h.restoreDestination = [this] {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    return tab ? tab->widget().restoreDestination() : std::string();
  };
  h.alert = [this](const std::string& text, const std::string&) {
    if (shell_.alert) shell_.alert(text);
  };
  h.searchFailed = [this](const std::string& text) {
    if (shell_.trace) shell_.trace("search failed: " + text);
  };
  h.displayRemoteView = [this] {
    if (shell_.displayRestoreView) shell_.displayRestoreView();
  };
  h.restoreOfResultsRuns = [this, trashView] {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    if (!tab || !tab->state().isRestoreRunning) return false;
    return trashView ? tab->state().isTrashSearchRestore : tab->state().isSearchRestore;
  };
  h.isRestoreRunning = [this] {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    return tab && tab->state().isRestoreRunning;
  };
  h.startRestore = [this](int kind, bool localSearch) {
    RestoreTab* tab = shell_.restoreTab ? shell_.restoreTab() : nullptr;
    if (!tab) {
      if (shell_.trace) shell_.trace("restore of results refused: no Restore tab");
      return;
    }
    tab->startResultsRestore(kind, localSearch);
  };
  h.confirm = [this](const std::string& question) { return shell_.ask && shell_.ask(question, {"Yes", "No"}) == 1; };
  return h;
}

}  // namespace velmor::app
