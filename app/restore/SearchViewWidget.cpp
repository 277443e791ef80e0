#include "app/restore/SearchViewWidget.h"

#include <algorithm>

namespace velmor::app {

SearchViewWidget::SearchViewWidget(Hooks hooks, DeleteEnded deleteEnded, QWidget* parent)
    : PagedResultsWidget(std::move(hooks), false, parent), deleteEnded_(std::move(deleteEnded)) {
  restore_ = new QPushButton("Restore", this);
  restore_->setToolTip("Restore files");
  delete_ = new QPushButton("Delete", this);
  share_ = new QPushButton("Share", this);
  buttonRow()->addWidget(restore_);
  buttonRow()->addWidget(delete_);
  buttonRow()->addWidget(share_);
  connect(restore_, &QPushButton::clicked, this, [this] { downloadButton(); });
  connect(delete_, &QPushButton::clicked, this, [this] { deleteButton(); });
}

void SearchViewWidget::initializers() {}

void SearchViewWidget::initializersAfterDisconnect() {
  cancelListing();
  checkedItems_.clear();
  clearRows();
}

void SearchViewWidget::searchforPath(const std::string& pattern, const std::string& root) {
  if (isLocalSearch() && hooks_.destinationVolumeExists && !hooks_.destinationVolumeExists()) {
    alert(SearchActions::kVolumeEjected);
    return;
  }
  if (pattern.empty()) return;
  startListing(pattern, root, isLocalSearch());
}

void SearchViewWidget::listingStarted() {
  // An older account's results are not deleted through the storage utility, which is not that account's.
  const bool online = !context_.localSearch && !context_.olderAccount;
  delete_->setEnabled(online);
  share_->setVisible(online);
}

void SearchViewWidget::stopProcess() { stopListing(); }

void SearchViewWidget::resetUIComponents() { resetRows(); }

void SearchViewWidget::downloadButton() {
  // The button stays off until the restore ends.
  if (!restoreCheckedRows(SearchActions::kDownloadButton, context_.localSearch)) return;
  restore_->setEnabled(false);
  restore_->setToolTip("Restore in progress");
}

void SearchViewWidget::downloadFileMenu(int row) {
  if (restoreRefused(context_.localSearch)) return;
  if (row < 0 || row >= static_cast<int>(rows().size())) return;
  const auto set = SearchActions::ofRow(rows()[static_cast<std::size_t>(row)], context_.localSearch);
  if (!storeRestoreSet(set.list, set.sizes, context_.localSearch)) return;
  if (hooks_.startRestore) hooks_.startRestore(SearchActions::kDownloadMenu, context_.localSearch);
}

void SearchViewWidget::searchRestoreEnded() {
  restore_->setEnabled(true);
  restore_->setToolTip("Restore files");
}

void SearchViewWidget::deleteButton() {
  // Device deletes go through the local delete, which this view does not run: the button is off then.
  if (context_.localSearch || context_.olderAccount) return;
  std::vector<std::string> paths = checkedPaths();
  if (paths.empty()) {
    setOutputText("Select file(s) to delete");
    return;
  }
  if (hooks_.confirm && !hooks_.confirm("Would you like to delete the selected item(s)?")) return;
  checkedItems_.clear();
  startDelete(std::move(paths));
}

void SearchViewWidget::deleteFileMenu(int row) {
  if (context_.localSearch || context_.olderAccount || row < 0 || row >= static_cast<int>(rows().size())) return;
  if (hooks_.confirm && !hooks_.confirm("Would you like to delete the selected item(s)?")) return;
  setOutputText({});
  startDelete({rows()[static_cast<std::size_t>(row)].fullPath});
}

void SearchViewWidget::cancelDelete() { deletion_.cancel(); }

void SearchViewWidget::startDelete(std::vector<std::string> paths) {
  if (deletion_.isRunning() || isListingRunning()) return;
  deleteResult_.clear();
  deletedPaths_.clear();
  const std::string device = hooks_.isDedup && hooks_.isDedup() ? deviceId_ : std::string();
  startAnimation("Deleting...");
  if (deleteStarted_) deleteStarted_(paths);
  deletion_.start(hooks_.utilityPath, false, device, paths,
                  {[this](const std::string& path) { deleteDidReceiveData(path); },
                   [this](ResultsDeletion::End end, const std::string& error) { deleteEnded(end, error); }});
}

void SearchViewWidget::deleteDidReceiveData(const std::string& path) {
  deleteResult_.push_back(path);
  std::string treePath = path;
  if (context_.dedup) {
    // "/<device id>/rest" is "/rest" in the tree.
    const auto slash = treePath.find('/', 1);
    treePath = slash == std::string::npos ? std::string("/") : treePath.substr(slash);
  }
  deletedPaths_.push_back(treePath);
  if (hooks_.deleteFromTree) hooks_.deleteFromTree(treePath);
}

void SearchViewWidget::deleteEnded(ResultsDeletion::End end, const std::string& error) {
  using Kind = DeleteOutcome::Kind;
  const bool done = end == ResultsDeletion::End::Done;
  const Kind kind = done ? (deleteResult_.empty() ? Kind::NothingDone : Kind::Done)
                         : (end == ResultsDeletion::End::Failed ? Kind::Failed : Kind::Cancelled);
  DeleteOutcome outcome{kind, std::move(deletedPaths_), error};
  const std::vector<std::string> gone = std::move(deleteResult_);
  deletedPaths_.clear();
  deleteResult_.clear();
  stopAnimation();
  if (kind == Kind::Done) {
    setOutputText(QString::fromStdString(std::to_string(gone.size()) + " " +
                                         SearchPaging::itemWord(gone.size()) + " deleted"));
    refetchCurrentPage();
  } else {
    // What went before a failure or a cancel is gone from the table all the same.
    removeRows(gone);
    if (kind == DeleteOutcome::Kind::Failed) setOutputText(QString::fromStdString(error).trimmed());
  }
  if (deleteEnded_) deleteEnded_(outcome);
}

}  // namespace velmor::app
