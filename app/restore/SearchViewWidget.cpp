#include "app/restore/SearchViewWidget.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

namespace {

constexpr int kVersionColumn = 2;
const char* const kSortKeys[] = {"Name", "Size", "Version", "modificationDate"};

std::int64_t refIdOf(const RemoteEntryRecord& entry) {
  const auto found = entry.find("RefId");
  if (found == entry.end()) return 0;
  try {
    return std::stoll(found->second);
  } catch (const std::exception&) {
    return 0;
  }
}

// The utility's reason without its trailing line break.
QString reasonText(const std::string& error) {
  QString text = QString::fromStdString(error).trimmed();
  return text.isEmpty() ? QStringLiteral("Search failed.") : QStringLiteral("Search failed: ") + text;
}

}  // namespace

// The controller's delegate for one search: it hands the reports of that search, and only of it, to the
// view.
class SearchViewWidget::Reports : public ZTSSearchControllerDelegate {
 public:
  Reports(SearchViewWidget& view, std::uint64_t run) : view_(view), run_(run) {}

  void searchDidStart(ZTSSearchController& c) override {
    if (current(c)) view_.searchDidStart();
  }
  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& entries, ZTSSearchController& c) override {
    if (current(c)) view_.searchDidReceiveData(entries);
  }
  void searchDidFinishSuccessfully(ZTSSearchController& c) override {
    if (current(c)) view_.searchDidFinishSuccessfully();
  }
  void searchDidFailWithError(const std::string& error, ZTSSearchController& c) override {
    if (current(c)) view_.searchDidFailWithError(error);
  }
  void searchDidCancel(ZTSSearchController& c) override {
    if (current(c)) view_.searchDidCancel();
  }
  bool answersDBConnectionFailed() const override { return true; }
  std::string mRestoreDeviceId() const override {
    return view_.hooks_.isDedup && view_.hooks_.isDedup() ? view_.deviceId_ : std::string();
  }

 private:
  bool current(const ZTSSearchController& c) const {
    return view_.paging_.runId() == run_ && view_.controller_.get() == &c;
  }

  SearchViewWidget& view_;
  const std::uint64_t run_;
};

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

SearchViewWidget::SearchViewWidget(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  locationLabel_ = new QLabel(this);
  table_ = new QTableWidget(0, 4, this);
  table_->setHorizontalHeaderLabels({"Name", "Size", "Version", "Modified date"});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  table_->setShowGrid(false);

  checkAll_ = new QCheckBox(this);
  checkAll_->setTristate(true);
  checkAll_->setToolTip("Select all");
  previous_ = new QToolButton(this);
  previous_->setArrowType(Qt::LeftArrow);
  next_ = new QToolButton(this);
  next_->setArrowType(Qt::RightArrow);
  spinner_ = new QProgressBar(this);
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(80);
  spinner_->hide();
  operationLabel_ = new QLabel(this);
  outputLabel_ = new QLabel(this);
  back_ = new QPushButton("Back", this);
  restore_ = new QPushButton("Restore", this);
  restore_->setToolTip("Restore files");
  delete_ = new QPushButton("Delete", this);
  share_ = new QPushButton("Share", this);
  destinationLabel_ = new QLabel(this);

  auto* top = new QHBoxLayout;
  top->addWidget(back_);
  top->addWidget(locationLabel_, 1);
  auto* status = new QHBoxLayout;
  status->addWidget(checkAll_);
  status->addWidget(previous_);
  status->addWidget(next_);
  status->addWidget(spinner_);
  status->addWidget(operationLabel_);
  status->addWidget(outputLabel_, 1);
  status->addWidget(restore_);
  status->addWidget(delete_);
  status->addWidget(share_);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addWidget(table_, 1);
  column->addLayout(status);
  column->addWidget(destinationLabel_);

  connect(previous_, &QToolButton::clicked, this, [this] { navigateContent(false); });
  connect(next_, &QToolButton::clicked, this, [this] { navigateContent(true); });
  connect(back_, &QPushButton::clicked, this, [this] { displayRemoteView(); });
  connect(restore_, &QPushButton::clicked, this, [this] { downloadButton(); });
  connect(delete_, &QPushButton::clicked, this, [this] { deleteButton(); });
  connect(checkAll_, &QCheckBox::clicked, this, [this] { checkUncheckAllTreeNodes(); });
  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!filling_ && item->column() == 0) toggleCheckBoxState(item->row());
  });
  connect(table_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder order) {
            if (section >= 0 && section < 4) sortBy(kSortKeys[section], order == Qt::AscendingOrder);
          });
}

SearchViewWidget::~SearchViewWidget() {
  // A report already queued finds no current search.
  paging_.start();
  controller_.reset();
}

void SearchViewWidget::initializers() {
  didToggleCheck_ = false;
  context_.localSearch = false;
  previous_->show();
  next_->show();
  hideVersionColumnForLocalSearch();
}

void SearchViewWidget::initializersAfterDisconnect() {
  paging_.start();
  controller_.reset();
  reports_.reset();
  rows_.clear();
  pageEntries_.clear();
  checkedItems_.clear();
  fillTable();
  initializers();
}

void SearchViewWidget::newController() {
  // The run id moves on before the old controller goes: whatever it still reports is dropped.
  const auto run = paging_.start();
  controller_ = ZTSSearchController::create();
  reports_ = std::make_shared<Reports>(*this, run);
  controller_->setDelegate(reports_);
  controller_->setExecutorPath(hooks_.utilityPath);
  controller_->setMIsGlobalSearch(false);
  // Page files of an earlier search are not this search's pages.
  controller_->createTempSearchFolder();
  controller_->deleteTempSearchFolder();
}

void SearchViewWidget::searchforPath(const std::string& pattern, const std::string& root) {
  if (context_.localSearch && hooks_.destinationVolumeExists && !hooks_.destinationVolumeExists()) {
    alert(SearchActions::kVolumeEjected);
    return;
  }
  if (pattern.empty()) return;
  if (controller_ && controller_->isRunning()) controller_->cancelSearch();
  newController();
  context_.dedup = hooks_.isDedup && hooks_.isDedup();
  context_.showHidden = DKUtility::ShowHiddenFilesKey();
  checkedItems_.clear();
  didToggleCheck_ = false;
  rows_.clear();
  pageEntries_.clear();
  fillTable();
  outputLabel_->clear();
  startAnimation("Searching...");
  controller_->setPathRoot(root);
  checkAll_->setCheckState(Qt::Unchecked);
  if (context_.localSearch) {
    checkAll_->hide();
    previous_->hide();
    next_->hide();
    controller_->setLocalSearchKey(pattern);
    const std::string where = hooks_.destinationPath ? hooks_.destinationPath() : std::string();
    locationLabel_->setText(where.empty() ? QString() : QString::fromStdString("[Search Location: " + where + "]"));
    controller_->startLocalSearch();
  } else {
    previous_->show();
    next_->show();
    previous_->setEnabled(false);
    next_->setEnabled(true);
    controller_->setSearchKey(pattern);
    locationLabel_->setText("[Search Location: Online Account]");
    controller_->startPaginationSearch();
  }
  if (hooks_.restoreDestination) setRestoreDestination(hooks_.restoreDestination());
}

void SearchViewWidget::setRestoreDestination(const std::string& path) {
  destinationLabel_->setText(path.empty() ? QString() : QString::fromStdString("Restore to: " + path));
}

void SearchViewWidget::hideVersionColumnForLocalSearch() {
  versionColumnShown_ = !context_.localSearch;
  table_->setColumnHidden(kVersionColumn, !versionColumnShown_);
}

void SearchViewWidget::searchDidStart() {
  delete_->setEnabled(isOnlineSearch());
  share_->setVisible(isOnlineSearch());
  previous_->setVisible(isOnlineSearch());
  next_->setVisible(isOnlineSearch());
}

void SearchViewWidget::searchDidReceiveData(const std::vector<RemoteEntryRecord>& entries) {
  for (const auto& entry : entries) {
    auto row = SearchResultRows::rowFor(entry, context_);
    if (isOnlineSearch()) paging_.entryReceived(refIdOf(entry), !row);
    if (!row) continue;
    rows_.push_back(std::move(*row));
    pageEntries_.push_back(entry);
  }
  if (!rows_.empty()) outputLabel_->setText(QString::fromStdString(SearchPaging::foundText(rows_.size())));
  fillTable();
}

void SearchViewWidget::searchDidFinishSuccessfully() {
  if (context_.localSearch) {
    outputLabel_->setText(rows_.empty() ? QStringLiteral("Items not found")
                                        : QString::fromStdString(SearchPaging::foundText(rows_.size())));
    std::stable_sort(rows_.begin(), rows_.end(), [](const FileSystemNode& a, const FileSystemNode& b) {
      return a.compareParentFolderPath(b) < 0;
    });
    fillTable();
    stopAnimation();
    controller_->closeFileSearchDBQuery();
    return;
  }
  switch (paging_.pageEnded(rows_.size())) {
    case SearchPaging::PageEnd::Stored:
      controller_->setMCurrentPageIndex(paging_.page());
      controller_->setMMaxPageIndex(paging_.highestPage());
      controller_->setMSearchShouldContinue(paging_.shouldContinue());
      controller_->dumpSearchInfoFile(pageEntries_, paging_.lastRefId());
      showPageCount();
      break;
    case SearchPaging::PageEnd::ShowPrevious:
      fetchFromFileOrServer(paging_.page());
      break;
    case SearchPaging::PageEnd::NothingFound:
      outputLabel_->setText("Items not found");
      break;
  }
  fillTable();
  stopAnimation();
}

void SearchViewWidget::searchDidFailWithError(const std::string& error) {
  fillTable();
  stopAnimation();
  // A failure must not read as an empty result: the reason stays in view.
  outputLabel_->setText(reasonText(error));
  if (hooks_.searchFailed) hooks_.searchFailed(error);
}

void SearchViewWidget::searchDidCancel() {
  rows_.clear();
  pageEntries_.clear();
  fillTable();
  stopAnimation();
}

void SearchViewWidget::alert(const std::string& text, const std::string& title) {
  if (hooks_.alert) hooks_.alert(text, title);
}

bool SearchViewWidget::restoreRefused() {
  std::string title;
  const bool volume = !hooks_.destinationVolumeExists || hooks_.destinationVolumeExists();
  const bool running = hooks_.isRestoreRunning && hooks_.isRestoreRunning();
  const std::string text = SearchActions::refusal(context_.localSearch, volume, running, &title);
  if (text.empty()) return false;
  alert(text, title);
  return true;
}

bool SearchViewWidget::storeRestoreSet(const SearchActions::RestoreSet& set) {
  const RestoreSetFiles files =
      hooks_.restoreSetFiles ? hooks_.restoreSetFiles(context_.localSearch)
                             : SearchActions::filesFor(context_.localSearch, VDSupportFileManager::vdFileManager());
  // The daemon reads the list when the restore starts: no request without it.
  if (RestoreSetStore::writeSet(files, set.list, set.sizes) == RestoreSetStore::Stored::Written) return true;
  alert(SearchActions::kStoreFailed);
  return false;
}

void SearchViewWidget::downloadButton() {
  if (restoreRefused()) return;
  const auto set = SearchActions::ofCheckedRows(rows_, context_.localSearch);
  if (set.list.empty()) {
    alert(SearchActions::kNothingSelected);
    return;
  }
  if (!storeRestoreSet(set)) return;
  restore_->setEnabled(false);
  restore_->setToolTip("Restore in progress");
  if (hooks_.startRestore) hooks_.startRestore(SearchActions::kDownloadButton, context_.localSearch);
}

void SearchViewWidget::downloadFileMenu(int row) {
  if (restoreRefused()) return;
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (!storeRestoreSet(SearchActions::ofRow(rows_[static_cast<std::size_t>(row)], context_.localSearch))) return;
  if (hooks_.startRestore) hooks_.startRestore(SearchActions::kDownloadMenu, context_.localSearch);
}

void SearchViewWidget::searchRestoreEnded() {
  restore_->setEnabled(true);
  restore_->setToolTip("Restore files");
}

void SearchViewWidget::deleteButton() {
  // Device deletes go through the local delete, which this view does not run: the button is off then.
  if (context_.localSearch) return;
  std::vector<std::string> paths;
  for (const auto& row : rows_) {
    if (row.checkBoxState == 1) paths.push_back(row.fullPath);
  }
  if (paths.empty()) {
    outputLabel_->setText("Select file(s) to delete");
    return;
  }
  if (hooks_.confirm && !hooks_.confirm("Would you like to delete the selected item(s)?")) return;
  checkedItems_.clear();
  startDelete(std::move(paths));
}

void SearchViewWidget::deleteFileMenu(int row) {
  if (context_.localSearch || row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (hooks_.confirm && !hooks_.confirm("Would you like to delete the selected item(s)?")) return;
  outputLabel_->clear();
  startDelete({rows_[static_cast<std::size_t>(row)].fullPath});
}

void SearchViewWidget::cancelDelete() {
  if (deletion_) deletion_->cancelDelete();
}

void SearchViewWidget::startDelete(std::vector<std::string> paths) {
  if (deletion_ || (controller_ && controller_->isRunning())) return;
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
    outputLabel_->setText(QString::fromStdString(std::to_string(gone.size()) + " " + SearchPaging::itemWord(gone.size()) +
                                                 " deleted"));
    checkAll_->setCheckState(Qt::Unchecked);
    // The shown page is asked for again from where it started; the pages after it follow anew.
    const int page = paging_.page();
    controller_->setMCurrentPageIndex(page);
    controller_->setMMaxPageIndex(paging_.highestPage());
    const auto stored = controller_->loadArchivedFile(page);
    const std::int64_t start = stored ? stored->first : paging_.lastRefId();
    controller_->deletePageFromIndex(page);
    paging_.refetchPage(start);
    rows_.clear();
    pageEntries_.clear();
    fillTable();
    startAnimation("Searching");
    controller_->searchRow(static_cast<std::int32_t>(start));
  } else {
    // What went before a failure or a cancel is gone from the table all the same.
    std::erase_if(rows_, [&gone](const FileSystemNode& row) {
      return std::find(gone.begin(), gone.end(), row.fullPath) != gone.end();
    });
    std::erase_if(pageEntries_, [&gone](const RemoteEntryRecord& entry) {
      const auto name = entry.find("FileName");
      return name != entry.end() && std::find(gone.begin(), gone.end(), name->second) != gone.end();
    });
    fillTable();
    if (kind == DeleteOutcome::Kind::Failed) outputLabel_->setText(QString::fromStdString(error).trimmed());
  }
  if (hooks_.deleteEnded) hooks_.deleteEnded(outcome);
}

void SearchViewWidget::navigateContent(bool next) {
  if (!controller_ || controller_->isRunning() || context_.localSearch) return;
  const auto step = paging_.navigate(next);
  if (step.kind == SearchPaging::Step::Kind::Nothing) {
    next_->setEnabled(false);
    return;
  }
  checkAll_->setCheckState(Qt::Unchecked);
  if (step.kind == SearchPaging::Step::Kind::FirstPage) {
    stopAnimation();
    showPageCount();
    return;
  }
  checkedItems_.clear();
  outputLabel_->clear();
  startAnimation("Searching...");
  fetchFromFileOrServer(step.page);
}

void SearchViewWidget::fetchFromFileOrServer(int page) {
  controller_->setMCurrentPageIndex(page);
  controller_->setMMaxPageIndex(paging_.highestPage());
  rows_.clear();
  pageEntries_.clear();
  if (auto stored = controller_->loadArchivedFile(page)) {
    for (auto& entry : stored->second) {
      if (auto row = SearchResultRows::rowFor(entry, context_)) {
        rows_.push_back(std::move(*row));
        pageEntries_.push_back(std::move(entry));
      }
    }
    showPageCount();
    stopAnimation();
    fillTable();
    return;
  }
  fillTable();
  controller_->searchRow(static_cast<std::int32_t>(paging_.beginServerPage()));
}

void SearchViewWidget::displayRemoteView() {
  if (controller_ && controller_->isRunning()) controller_->cancelSearch();
  stopAnimation();
  if (!(hooks_.restoreOfResultsRuns && hooks_.restoreOfResultsRuns())) {
    // The cancel's report of this search finds no rows to keep.
    paging_.start();
    rows_.clear();
    pageEntries_.clear();
    checkedItems_.clear();
    outputLabel_->clear();
    fillTable();
  }
  if (hooks_.displayRemoteView) hooks_.displayRemoteView();
}

void SearchViewWidget::stopProcess() {
  if (controller_ && controller_->isRunning()) controller_->cancelSearch();
  stopAnimation();
}

void SearchViewWidget::resetUIComponents() {
  rows_.clear();
  pageEntries_.clear();
  checkedItems_.clear();
  outputLabel_->clear();
  operationLabel_->clear();
  locationLabel_->clear();
  fillTable();
}

void SearchViewWidget::reloadData() { fillTable(); }

void SearchViewWidget::toggleCheckBoxState(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  auto& node = rows_[static_cast<std::size_t>(row)];
  node.checkBoxState = node.checkBoxState == 0 ? 1 : 0;
  didToggleCheck_ = true;
  if (node.checkBoxState == 1) {
    checkedItems_.insert(node.fullPath);
  } else {
    checkedItems_.erase(node.fullPath);
  }
  fillTable();
}

int SearchViewWidget::checkAllButtonState() const {
  if (checkedItems_.empty()) return 0;
  const bool every = std::all_of(rows_.begin(), rows_.end(), [](const auto& r) { return r.checkBoxState == 1; });
  return every ? 1 : -1;
}

void SearchViewWidget::checkUncheckAllTreeNodes() {
  // A mixed box becomes on.
  const bool on = checkAllButtonState() != 1;
  checkedItems_.clear();
  for (auto& row : rows_) {
    row.checkBoxState = on ? 1 : 0;
    if (on) checkedItems_.insert(row.fullPath);
  }
  fillTable();
}

void SearchViewWidget::sortBy(const std::string& key, bool ascending) {
  const int selected = table_->currentRow();
  const std::string keep =
      selected >= 0 && selected < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(selected)].fullPath
                                                                 : std::string();
  SearchResultRows::sort(rows_, key, ascending);
  fillTable();
  if (keep.empty()) return;
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    if (rows_[n].fullPath == keep) table_->selectRow(static_cast<int>(n));
  }
}

void SearchViewWidget::startAnimation(const QString& operation) {
  busy_ = true;
  checkAll_->hide();
  previous_->setEnabled(false);
  next_->setEnabled(false);
  spinner_->show();
  operationLabel_->setText(operation);
}

void SearchViewWidget::stopAnimation() {
  busy_ = false;
  checkAll_->setVisible(!context_.localSearch);
  spinner_->hide();
  operationLabel_->clear();
  updatePagingButtons();
}

void SearchViewWidget::updatePagingButtons() {
  previous_->setEnabled(paging_.previousEnabled());
  next_->setEnabled(paging_.nextEnabled());
}

void SearchViewWidget::showPageCount() {
  if (rows_.empty()) return;
  outputLabel_->setText(QString::fromStdString(paging_.pageText(rows_.size())));
}

void SearchViewWidget::fillTable() {
  filling_ = true;
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    const auto& row = rows_[n];
    const int r = static_cast<int>(n);
    auto* name = new QTableWidgetItem(QString::fromStdString(SearchResultRows::nameText(row, context_)));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    name->setCheckState(row.checkBoxState == 1 ? Qt::Checked : Qt::Unchecked);
    table_->setItem(r, 0, name);
    table_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.fileSize)));
    table_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(row.fileVersion)));
    table_->setItem(r, 3, new QTableWidgetItem(QString::fromStdString(row.modificationDate)));
  }
  filling_ = false;
  updateCheckAll();
}

void SearchViewWidget::updateCheckAll() {
  const int state = checkAllButtonState();
  checkAll_->setCheckState(state == 1 ? Qt::Checked : (state == 0 ? Qt::Unchecked : Qt::PartiallyChecked));
}

}  // namespace velmor::app
