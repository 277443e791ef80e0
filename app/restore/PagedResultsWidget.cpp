/*
 * Runs listings of online, device or older-account entries and shows them as a table of checkable
 * rows. startListing() takes a new run id from paging_, picks the search and records in context_
 * how rows are made. Reports then append to rows_ and pageEntries_, and fillTable() draws the
 * table from rows_. The check-all box and a restore's list are derived from rows_ too, so code
 * that changes it calls fillTable() afterwards. startAnimation() and stopAnimation() switch the
 * busy state and the paging buttons with it.
 */
#include "app/restore/PagedResultsWidget.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/restore/SearchActions.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/widgets/LocaleTimes.h"

namespace velmor::app {

namespace {

constexpr int kVersionColumn = 2;
// Indexed by table column, so the order must match the header labels set in the constructor:
// column 3, Modified date, sorts by modificationDate.
const char* const kSortKeys[] = {"Name", "Size", "Version", "modificationDate"};

// Reads the leading number of the RefId field, so "1200" gives 1200. A missing field gives 0, and
// so does text without a leading number or a number out of range, for which std::stoll throws.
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

// The controller's delegate for one listing: it hands the reports of that listing, and only of it, to the
// view.
class PagedResultsWidget::Reports : public ZTSSearchControllerDelegate {
 public:
  Reports(PagedResultsWidget& view, std::uint64_t run) : view_(view), run_(run) {}

  void searchDidStart(ZTSSearchController& c) override {
    if (current(c)) view_.listingStarted();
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
  // Both tests must hold: the run id has not moved on, and the caller is the controller held now.
  // With run_ 4 and a newer listing on run 5, a late report is dropped.
  bool current(const ZTSSearchController& c) const {
    return view_.paging_.runId() == run_ && view_.controller_.get() == &c;
  }

  PagedResultsWidget& view_;
  const std::uint64_t run_;
};

PagedResultsWidget::PagedResultsWidget(Hooks hooks, bool inTrash, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      inTrash_(inTrash),
      searchingText_(inTrash ? QStringLiteral("Searching in Trash...") : QStringLiteral("Searching...")) {
  locationLabel_ = new QLabel(this);
  table_ = new QTableWidget(0, 4, this);
  table_->setHorizontalHeaderLabels({"Name", "Size", "Version", "Modified date"});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  // A date keeps to its line: its column takes the room it needs.
  table_->setWordWrap(false);
  for (int column = 1; column < 4; ++column)
    table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  table_->setShowGrid(false);

  checkAll_ = new QCheckBox(this);
  // The third state shows that some rows are checked. What a click does is decided from the rows
  // in checkUncheckAllTreeNodes(), and fillTable() then sets the box again.
  checkAll_->setTristate(true);
  checkAll_->setToolTip("Select all");
  previous_ = new QToolButton(this);
  previous_->setArrowType(Qt::LeftArrow);
  previous_->setEnabled(false);
  next_ = new QToolButton(this);
  next_->setArrowType(Qt::RightArrow);
  next_->setEnabled(false);
  spinner_ = new QProgressBar(this);
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(80);
  spinner_->hide();
  // The message line clears itself 15 seconds after its last text, and so does the search view's
  // operation name.
  using Label = widgets::VDVerificationCodeAnimatedTextfield;
  operationLabel_ = new Label(this, hooks_.clock);
  operationLabel_->setDisplayTime(Label::kScreenMessageTime);
  outputLabel_ = new Label(this, hooks_.clock);
  outputLabel_->setDisplayTime(Label::kScreenMessageTime);
  back_ = new QPushButton("Back", this);
  destinationLabel_ = new QLabel(this);
  buttons_ = new QHBoxLayout;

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
  status->addLayout(buttons_);
  // showProgressPane() depends on this order: it inserts at index 2, between the table at 1 and
  // the status row.
  column_ = new QVBoxLayout(this);
  column_->addLayout(top);
  column_->addWidget(table_, 1);
  column_->addLayout(status);
  column_->addWidget(destinationLabel_);

  connect(previous_, &QToolButton::clicked, this, [this] { navigateContent(false); });
  connect(next_, &QToolButton::clicked, this, [this] { navigateContent(true); });
  connect(back_, &QPushButton::clicked, this, [this] { displayRemoteView(); });
  connect(checkAll_, &QCheckBox::clicked, this, [this] { checkUncheckAllTreeNodes(); });
  // itemChanged also fires for items fillTable() puts in, so filling_ holds those back; without it
  // a redraw would flip the checks it had just drawn. Only column 0 carries check boxes.
  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (!filling_ && item->column() == 0) toggleCheckBoxState(item->row());
  });
  connect(table_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder order) {
            if (section >= 0 && section < 4) sortBy(kSortKeys[section], order == Qt::AscendingOrder);
          });
}

PagedResultsWidget::~PagedResultsWidget() {
  // A report already queued finds no current listing.
  paging_.start();
  controller_.reset();
  older_.reset();
}

// The order of steps counts: the old search is cancelled, the run id moves, then the controller is
// replaced. context_ is filled before rows are made because rowFor(), nameText() and
// stopAnimation() work from it. The request goes out last, so its first rows land in an emptied
// table.
void PagedResultsWidget::startListing(const std::string& key, const std::string& root, bool local) {
  cancelListing();
  // The run id moves on before the old controller goes: whatever it still reports is dropped.
  const auto run = paging_.start();
  // An older account's folder is searched by its own utility, whatever the search field's place.
  const bool older = hooks_.isOlderAccount && hooks_.isOlderAccount();
  if (older) {
    local = false;
    controller_.reset();
    reports_.reset();
  } else {
    controller_ = ZTSSearchController::create();
    reports_ = std::make_shared<Reports>(*this, run);
    controller_->setDelegate(reports_);
    controller_->setExecutorPath(hooks_.utilityPath);
    controller_->setMIsGlobalSearch(false);
    controller_->setMSearchInTrash(inTrash_);
    // Page files of an earlier listing are not this listing's pages.
    controller_->createTempSearchFolder();
    controller_->deleteTempSearchFolder();
  }

  context_.localSearch = local;
  context_.olderAccount = older;
  context_.dedup = hooks_.isDedup && hooks_.isDedup();
  context_.showHidden = DKUtility::ShowHiddenFilesKey();
  table_->setColumnHidden(kVersionColumn, local || older);
  checkedItems_.clear();
  clearRows();
  setOutputText({});
  startAnimation(searchingText_);
  checkAll_->setCheckState(Qt::Unchecked);
  if (older) {
    startOlderListing(key, root, run);
  } else if (local) {
    controller_->setPathRoot(root);
    checkAll_->hide();
    previous_->hide();
    next_->hide();
    controller_->setLocalSearchKey(key);
    const std::string where = hooks_.destinationPath ? hooks_.destinationPath() : std::string();
    locationLabel_->setText(where.empty() ? QString()
                                          : QString::fromStdString("[Search Location: " + where + "]"));
    controller_->startLocalSearch();
  } else {
    previous_->show();
    next_->show();
    controller_->setPathRoot(root);
    controller_->setSearchKey(key);
    if (!inTrash_) locationLabel_->setText("[Search Location: Online Account]");
    controller_->startPaginationSearch();
  }
  if (hooks_.restoreDestination) setDestinationText(hooks_.restoreDestination());
}

// An older account's search has no Reports delegate, so each callback carries the run id and
// compares it with the current one. That matters because older_ is reused by later listings.
// listingStarted() is called directly here, where the other searches reach it through
// searchDidStart().
void PagedResultsWidget::startOlderListing(const std::string& key, const std::string& root, std::uint64_t run) {
  previous_->hide();
  next_->hide();
  locationLabel_->clear();
  if (!older_) older_ = std::make_unique<OlderAccountSearch>(hooks_.olderUtilityPath);
  // Only this listing's reports reach the rows.
  const auto current = [this, run] { return paging_.runId() == run; };
  OlderAccountSearch::Reports reports;
  reports.received = [this, current](const std::vector<RemoteEntryRecord>& entries) {
    if (current()) searchDidReceiveData(entries);
  };
  reports.finished = [this, current] {
    if (current()) searchDidFinishSuccessfully();
  };
  reports.failed = [this, current](const std::string& error) {
    if (current()) searchDidFailWithError(error);
  };
  reports.cancelled = [this, current] {
    if (current()) searchDidCancel();
  };
  listingStarted();
  older_->start(key, root, std::move(reports));
}

// Cancelling leaves the run id alone. A cancel report that comes before the next paging_.start()
// is still current and empties the table through searchDidCancel().
void PagedResultsWidget::cancelListing() {
  if (controller_ && controller_->isRunning()) controller_->cancelSearch();
  if (older_) older_->cancel();
}

void PagedResultsWidget::setDestinationText(const std::string& path) {
  destinationLabel_->setText(path.empty() ? QString() : QString::fromStdString("Restore to: " + path));
}

void PagedResultsWidget::searchDidReceiveData(const std::vector<RemoteEntryRecord>& entries) {
  // The rows already drawn, so that fillTable() starts at the first new one. With 40 rows shown
  // and a portion of 10 entries of which 2 yield no row, rows_ grows to 48 and rows 40 to 47 are
  // written.
  const std::size_t shown = rows_.size();
  for (const auto& entry : entries) {
    auto row = SearchResultRows::rowFor(entry, context_);
    // paging_ is told of an online entry even when it yields no row, with its RefId and a flag for
    // the omission, so this must come before the continue.
    if (!context_.localSearch && !context_.olderAccount) paging_.entryReceived(refIdOf(entry), !row);
    if (!row) continue;
    // A row and its entry are added together, so an entry without a row stays out of the page
    // file. sortBy() reorders rows_ alone: never pair the two lists by index.
    rows_.push_back(std::move(*row));
    pageEntries_.push_back(entry);
  }
  if (!rows_.empty()) setOutputText(QString::fromStdString(SearchPaging::foundText(rows_.size())));
  // Only the new rows: an unpaged listing arrives in many portions.
  fillTable(shown);
}

void PagedResultsWidget::searchDidFinishSuccessfully() {
  if (context_.olderAccount) {
    // Its rows are in the table already.
    setOutputText(rows_.empty() ? QStringLiteral("Items not found")
                                        : QString::fromStdString(SearchPaging::foundText(rows_.size())));
    stopAnimation();
    return;
  }
  if (context_.localSearch) {
    setOutputText(rows_.empty() ? QStringLiteral("Items not found")
                                        : QString::fromStdString(SearchPaging::foundText(rows_.size())));
    // The sort is stable, so rows of the same folder keep the order in which they arrived. It
    // moves rows already drawn, so the whole table is filled again.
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
    // page() is read after pageEnded(), so it is the page paging_ has settled on, not the one that
    // just ended.
    case SearchPaging::PageEnd::ShowPrevious:
      fetchFromFileOrServer(paging_.page());
      break;
    case SearchPaging::PageEnd::NothingFound:
      setOutputText("Items not found");
      break;
  }
  fillTable();
  stopAnimation();
}

// Rows received before the failure stay in the table. The hook comes last, when the buttons,
// labels and message are already settled.
void PagedResultsWidget::searchDidFailWithError(const std::string& error) {
  fillTable();
  stopAnimation();
  // A failure must not read as an empty result: the reason stays in view.
  setOutputText(reasonText(error));
  if (hooks_.searchFailed) hooks_.searchFailed(error);
}

void PagedResultsWidget::searchDidCancel() {
  clearRows();
  stopAnimation();
}

// Does nothing while a search runs, for a device search, or without a controller, which covers an
// older account and the time before the first listing. FirstPage only refreshes the buttons and
// the count; the remaining kind names a page to load.
void PagedResultsWidget::navigateContent(bool next) {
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
  setOutputText({});
  startAnimation(searchingText_);
  fetchFromFileOrServer(step.page);
}

// Shows a page from its stored file when there is one, otherwise asks the server. The file branch
// makes the rows again with the current context_ and ends the busy state itself. The server branch
// leaves the table empty, and its rows come through searchDidReceiveData().
void PagedResultsWidget::fetchFromFileOrServer(int page) {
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

void PagedResultsWidget::refetchCurrentPage() {
  if (!controller_ || context_.localSearch) return;
  checkAll_->setCheckState(Qt::Unchecked);
  const int page = paging_.page();
  controller_->setMCurrentPageIndex(page);
  controller_->setMMaxPageIndex(paging_.highestPage());
  // The start is read before deletePageFromIndex() is called for this page, as the stored copy
  // holds it. If that copy starts at 2000, searchRow() gets 2000 again; without a copy, the last
  // RefId known to paging_ is used.
  const auto stored = controller_->loadArchivedFile(page);
  const std::int64_t start = stored ? stored->first : paging_.lastRefId();
  controller_->deletePageFromIndex(page);
  paging_.refetchPage(start);
  clearRows();
  startAnimation(searchingText_);
  controller_->searchRow(static_cast<std::int32_t>(start));
}

// Matches a row's fullPath and an entry's FileName against the same list; an entry without a
// FileName stays. The page file is not rewritten here: refetchCurrentPage() lists the page anew.
void PagedResultsWidget::removeRows(const std::vector<std::string>& paths) {
  const auto listed = [&paths](const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  std::erase_if(rows_, [&](const FileSystemNode& row) { return listed(row.fullPath); });
  std::erase_if(pageEntries_, [&](const RemoteEntryRecord& entry) {
    const auto name = entry.find("FileName");
    return name != entry.end() && listed(name->second);
  });
  for (const auto& path : paths) checkedItems_.erase(path);
  fillTable();
}

// Reads the rows rather than checkedItems_, which is a sorted set and would lose the table order.
std::vector<std::string> PagedResultsWidget::checkedPaths() const {
  std::vector<std::string> paths;
  for (const auto& row : rows_) {
    if (row.checkBoxState == 1) paths.push_back(row.fullPath);
  }
  return paths;
}

void PagedResultsWidget::alert(const std::string& text, const std::string& title) {
  if (hooks_.alert) hooks_.alert(text, title);
}

// True means the restore must not start and the reason went to alert(); an empty refusal text
// means it may. With its hook unset, the volume counts as present and no restore as running.
bool PagedResultsWidget::restoreRefused(bool local) {
  std::string title;
  const bool volume = !hooks_.destinationVolumeExists || hooks_.destinationVolumeExists();
  const bool running = hooks_.isRestoreRunning && hooks_.isRestoreRunning();
  const std::string text = SearchActions::refusal(local, volume, running, &title);
  if (text.empty()) return false;
  alert(text, title);
  return true;
}

bool PagedResultsWidget::storeRestoreSet(const platform::PlistArray& list, const platform::PlistDict& set,
                                         bool local) {
  const RestoreSetFiles files = hooks_.restoreSetFiles
                                    ? hooks_.restoreSetFiles(local)
                                    : SearchActions::filesFor(local, VDSupportFileManager::vdFileManager());
  // The daemon reads the list when the restore starts: no request without it.
  if (RestoreSetStore::writeSet(files, list, set) == RestoreSetStore::Stored::Written) return true;
  alert(SearchActions::kStoreFailed);
  return false;
}

void PagedResultsWidget::stopListing() {
  cancelListing();
  stopAnimation();
}

void PagedResultsWidget::resetRows() {
  checkedItems_.clear();
  clearRows();
  setOutputText({});
}

// Each failed step returns before the next, so nothing is written when no row is checked, and
// startRestore is called only once the set has been written.
bool PagedResultsWidget::restoreCheckedRows(int kind, bool local) {
  if (restoreRefused(local)) return false;
  const auto set = SearchActions::ofCheckedRows(rows_, local);
  if (set.list.empty()) {
    alert(SearchActions::kNothingSelected);
    return false;
  }
  if (!storeRestoreSet(set.list, set.sizes, local)) return false;
  if (hooks_.startRestore) hooks_.startRestore(kind, local);
  return true;
}

void PagedResultsWidget::displayRemoteView() {
  cancelListing();
  stopAnimation();
  if (!(hooks_.restoreOfResultsRuns && hooks_.restoreOfResultsRuns())) {
    // The cancel's report of this listing finds no rows to keep.
    paging_.start();
    clearRows();
    checkedItems_.clear();
    setOutputText({});
  }
  if (hooks_.displayRemoteView) hooks_.displayRemoteView();
}

void PagedResultsWidget::toggleCheckBoxState(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  auto& node = rows_[static_cast<std::size_t>(row)];
  // Flips the row's own state without reading the table item: 0 becomes 1, any other value becomes
  // 0. fillTable() then redraws the item from the row.
  node.checkBoxState = node.checkBoxState == 0 ? 1 : 0;
  if (node.checkBoxState == 1) {
    checkedItems_.insert(node.fullPath);
  } else {
    checkedItems_.erase(node.fullPath);
  }
  fillTable();
}

int PagedResultsWidget::checkAllButtonState() const {
  // The rows shown decide: a tick kept for a row that left the page counts for nothing.
  const auto ticked = std::count_if(rows_.begin(), rows_.end(), [](const auto& r) { return r.checkBoxState == 1; });
  // Tested first because an empty table would otherwise pass the next comparison, 0 equal to 0,
  // and count as fully checked. With 3 rows, 2 ticks give -1 and 3 give 1.
  if (ticked == 0) return 0;
  return ticked == static_cast<std::ptrdiff_t>(rows_.size()) ? 1 : -1;
}

void PagedResultsWidget::checkUncheckAllTreeNodes() {
  // A mixed box becomes on.
  const bool on = checkAllButtonState() != 1;
  checkedItems_.clear();
  for (auto& row : rows_) {
    row.checkBoxState = on ? 1 : 0;
    if (on) checkedItems_.insert(row.fullPath);
  }
  fillTable();
}

// Keeps the selection on the same path, noted before the sort because the row's index changes with
// it. If the selected row 2 sorts to place 5, row 5 is selected afterwards.
void PagedResultsWidget::sortBy(const std::string& key, bool ascending) {
  const int selected = table_->currentRow();
  const std::string keep = selected >= 0 && selected < static_cast<int>(rows_.size())
                               ? rows_[static_cast<std::size_t>(selected)].fullPath
                               : std::string();
  SearchResultRows::sort(rows_, key, ascending);
  fillTable();
  if (keep.empty()) return;
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    if (rows_[n].fullPath == keep) table_->selectRow(static_cast<int>(n));
  }
}

// busy_ is set even when the progress pane keeps the spinner hidden, so showProgressPane() can
// bring the spinner back if the wait is still on when the pane goes.
void PagedResultsWidget::startAnimation(const QString& operation) {
  busy_ = true;
  checkAll_->hide();
  previous_->setEnabled(false);
  next_->setEnabled(false);
  spinner_->setVisible(!progressPaneShown());
  setOperationText(operation);
}

// Reads context_ for the check-all box and paging_ for the buttons, so both must be up to date
// before this call.
void PagedResultsWidget::stopAnimation() {
  busy_ = false;
  checkAll_->setVisible(!context_.localSearch);
  spinner_->hide();
  setOperationText({});
  updatePagingButtons();
}

void PagedResultsWidget::updatePagingButtons() {
  previous_->setEnabled(paging_.previousEnabled());
  next_->setEnabled(paging_.nextEnabled());
}

void PagedResultsWidget::showPageCount() {
  if (rows_.empty()) return;
  setOutputText(QString::fromStdString(paging_.pageText(rows_.size())));
}

// checkedItems_ is not touched; a caller that wants the checks forgotten clears it too, as
// startListing() and resetRows() do.
void PagedResultsWidget::clearRows() {
  rows_.clear();
  pageEntries_.clear();
  fillTable();
}

// Draws rows_ from the given index on; the rows before it must be unchanged. setRowCount() first
// cuts or extends the table, so an empty rows_ empties it. The table owns its items and setItem()
// deletes the one it replaces, so keep no item pointer across this call.
void PagedResultsWidget::fillTable(std::size_t from) {
  filling_ = true;
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (std::size_t n = from; n < rows_.size(); ++n) {
    const auto& row = rows_[n];
    const int r = static_cast<int>(n);
    auto* name = new QTableWidgetItem(QString::fromStdString(SearchResultRows::nameText(row, context_)));
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    name->setCheckState(row.checkBoxState == 1 ? Qt::Checked : Qt::Unchecked);
    table_->setItem(r, 0, name);
    table_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.fileSize)));
    table_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(row.fileVersion)));
    table_->setItem(r, 3, new QTableWidgetItem(QString::fromStdString(widgets::LocaleTimes::shown(row.modificationDate))));
  }
  filling_ = false;
  // Done after each fill, so code that changes a check only has to call fillTable() for the
  // check-all box to follow.
  updateCheckAll();
}

void PagedResultsWidget::showProgressPane(QWidget* pane) {
  // Below the rows, above the buttons.
  progressPane_.hold(pane, [this](QWidget* placed) { column_->insertWidget(2, placed); });
  // The message line, the operation name and the spinner stand aside while the pane is shown.
  outputLabel_->setVisible(!pane);
  operationLabel_->setVisible(!pane);
  spinner_->setVisible(busy_ && !pane);
}

// setCheckState() does not emit clicked(), so setting the box here does not run
// checkUncheckAllTreeNodes() again.
void PagedResultsWidget::updateCheckAll() {
  const int state = checkAllButtonState();
  checkAll_->setCheckState(state == 1 ? Qt::Checked : (state == 0 ? Qt::Unchecked : Qt::PartiallyChecked));
}

void PagedResultsWidget::setOperationText(const QString& text) {
  if (inTrash_)
    operationLabel_->setText(text);
  else
    operationLabel_->setAnimatedText(text.toStdString());
}

}  // namespace velmor::app
