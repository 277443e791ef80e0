#include "app/restore/SearchViewWidget.h"

#include <algorithm>

namespace velmor::app {

// The delete controller's delegate for one delete.
class SearchViewWidget::DeleteReports : public ZTSDeleteControllerDelegate {
 public:
  explicit DeleteReports(SearchViewWidget& view) : view_(view) {}
  void deleteDidReceiveData(const std::string& path) override {
    if (live()) view_.deleteDidReceiveData(path);
  }
  void deleteDidFinishSuccessfully(ZTSDeleteController&) override {
    if (live()) view_.deleteEnded(DeleteOutcome::Kind::Done, {});
  }
  void deleteDidFailWithError(const std::string& error, ZTSDeleteController&) override {
    if (live()) view_.deleteEnded(DeleteOutcome::Kind::Failed, error);
  }
  void deleteDidCancel(ZTSDeleteController&) override {
    if (live()) view_.deleteEnded(DeleteOutcome::Kind::Cancelled, {});
  }
  std::string mRestoreDeviceId() const override {
    return view_.hooks_.isDedup && view_.hooks_.isDedup() ? view_.deviceId_ : std::string();
  }

 private:
  bool live() const { return view_.deleteReports_.get() == this; }
  SearchViewWidget& view_;
};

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

SearchViewWidget::~SearchViewWidget() { deleteReports_.reset(); }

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
  const bool online = !context_.localSearch;
  delete_->setEnabled(online);
  share_->setVisible(online);
}

void SearchViewWidget::stopProcess() {
  cancelListing();
  stopAnimation();
}

void SearchViewWidget::resetUIComponents() {
  checkedItems_.clear();
  clearRows();
  setOutputText({});
}

void SearchViewWidget::downloadButton() {
  if (restoreRefused(context_.localSearch)) return;
  const auto set = SearchActions::ofCheckedRows(rows(), context_.localSearch);
  if (set.list.empty()) {
    alert(SearchActions::kNothingSelected);
    return;
  }
  if (!storeRestoreSet(set.list, set.sizes, context_.localSearch)) return;
  restore_->setEnabled(false);
  restore_->setToolTip("Restore in progress");
  if (hooks_.startRestore) hooks_.startRestore(SearchActions::kDownloadButton, context_.localSearch);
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
  if (context_.localSearch) return;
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
  if (context_.localSearch || row < 0 || row >= static_cast<int>(rows().size())) return;
  if (hooks_.confirm && !hooks_.confirm("Would you like to delete the selected item(s)?")) return;
  setOutputText({});
  startDelete({rows()[static_cast<std::size_t>(row)].fullPath});
}

void SearchViewWidget::cancelDelete() {
  if (deletion_) deletion_->cancelDelete();
}

void SearchViewWidget::startDelete(std::vector<std::string> paths) {
  if (deletion_ || isListingRunning()) return;
  deleteResult_.clear();
  deletedPaths_.clear();
  deletion_ = ZTSDeleteController::create();
  deleteReports_ = std::make_shared<DeleteReports>(*this);
  deletion_->setDelegate(deleteReports_);
  deletion_->setExecutorPath(hooks_.utilityPath);
  deletion_->setMRestoreDeviceId(deleteReports_->mRestoreDeviceId());
  startAnimation("Deleting...");
  deletion_->startDelete(paths);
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

void SearchViewWidget::deleteEnded(DeleteOutcome::Kind kind, const std::string& error) {
  DeleteOutcome outcome{kind, std::move(deletedPaths_), error};
  if (kind == DeleteOutcome::Kind::Done && deleteResult_.empty()) outcome.kind = DeleteOutcome::Kind::NothingDone;
  const std::vector<std::string> gone = std::move(deleteResult_);
  deletedPaths_.clear();
  deleteResult_.clear();
  deletion_.reset();
  deleteReports_.reset();
  stopAnimation();
  if (kind == DeleteOutcome::Kind::Done && !gone.empty()) {
    setOutputText(QString::fromStdString(std::to_string(gone.size()) + " " + SearchPaging::itemWord(gone.size()) +
                                         " deleted"));
    refetchCurrentPage();
  } else {
    // What went before a failure or a cancel is gone from the table all the same.
    removeRows(gone);
    if (kind == DeleteOutcome::Kind::Failed) setOutputText(QString::fromStdString(error).trimmed());
  }
  if (deleteEnded_) deleteEnded_(outcome);
}

}  // namespace velmor::app
