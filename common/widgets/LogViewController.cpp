#include "common/widgets/LogViewController.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <optional>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/LocaleDates.h"
#include "common/widgets/LocaleTimes.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "platform/Paths.h"

namespace velmor::widgets {
namespace logviewdetail {

// 00:00 of today's date moved back by days and months, in local time.
std::chrono::system_clock::time_point startOfDayBefore(std::chrono::system_clock::time_point now, int days,
                                                       int months) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_mday -= days;
  local.tm_mon -= months;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

QString html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace logviewdetail

// Hands the manager's records to the viewer while it lives.
class LogViewController::Receiver : public LogManagerMaster {
 public:
  explicit Receiver(LogViewController* viewer) : viewer_(viewer) {}
  void xmlParsed(std::vector<LogNode> records) override {
    if (viewer_) viewer_->xmlParsed(std::move(records));
  }
  void detach() { viewer_ = nullptr; }

 private:
  LogViewController* viewer_;
};

LogViewController::LogViewController(const std::string& indexFolder, const std::string& homeFolder,
                                     std::shared_ptr<platform::Clock> clock, LogViewOwner* owner,
                                     platform::DistributedNotificationCenter* center, QWidget* parent)
    : QWidget(parent),
      clock_(std::move(clock)),
      owner_(owner),
      center_(center),
      receiver_(std::make_shared<Receiver>(this)) {
  manager_ = std::make_unique<LogManager>(indexFolder, homeFolder, receiver_, clock_);
  rows_.setLocaleId(LocaleDates::userLocaleId());
  rows_.setFullName(DKLocalizedString("ApplicationFullName"));

  mPopupButton = new QComboBox(this);
  const char* const names[] = {"Last week", "Last two weeks", "Last month", "From the beginning"};
  for (std::size_t i = 0; i < std::size(kPeriods); ++i)
    mPopupButton->addItem(QString::fromStdString(DKLocalizedString(names[i])), kPeriods[i]);
  connect(mPopupButton, &QComboBox::activated, this,
          [this](int index) { sortLogsFromPopup(mPopupButton->itemData(index).toInt()); });
  if (center_) {
    for (const auto& [code, key] : kPeriodNotifications) {
      const std::weak_ptr<bool> alive = alive_;
      const auto token = center_->observe(
          DKLocalizedString(key),
          [this, alive, code = code](const platform::DistributedNotificationCenter::Notification&) {
            if (alive.lock()) sortLogs(code);
          },
          platform::DispatchQueue::main());
      if (token) observers_.push_back(token);
    }
  }

  mModel = new QStandardItemModel(0, 5, this);
  mModel->setHorizontalHeaderLabels({"Operation", "DateTime", "Duration", "Status", "Files"});
  mTableView = new QTableView;
  mTableView->setModel(mModel);
  mTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTableView->verticalHeader()->hide();
  mTableView->horizontalHeader()->setStretchLastSection(true);
  mTableView->setStyleSheet("QHeaderView::section { background: white; }");
  connect(mTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { tableViewSelectionChanged(); });
  mTableView->horizontalHeader()->setSectionsClickable(true);
  mTableView->horizontalHeader()->setSortIndicatorShown(true);
  connect(mTableView->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int column, Qt::SortOrder order) { sortByColumn(column, order == Qt::AscendingOrder); });
  {
    // The list starts newest first.
    const QSignalBlocker quiet(mTableView->horizontalHeader());
    mTableView->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
  }

  mSummaryView = new QTextBrowser;
  mDetailView = new QTextBrowser;
  for (QTextBrowser* view : {mSummaryView, mDetailView}) {
    view->setOpenLinks(false);
    connect(view, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { linkClicked(url); });
  }
  mTabView = new QTabWidget;
  mTabView->addTab(mDetailView, "Details");

  mLogSplitView = new QSplitter(Qt::Vertical);
  mLogSplitView->addWidget(mTableView);
  mLogSplitView->addWidget(mTabView);
  mLogSplitView->setSizes({180, 220});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mPopupButton, 0, Qt::AlignRight);
  layout->addWidget(mLogSplitView);

  // The context menus: a mouse's reaches the viewport, the keyboard's the view holding the focus.
  for (QAbstractScrollArea* area : std::initializer_list<QAbstractScrollArea*>{mTableView, mSummaryView, mDetailView}) {
    area->installEventFilter(this);
    area->viewport()->installEventFilter(this);
  }
}

bool LogViewController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ContextMenu) return QWidget::eventFilter(watched, event);
  auto* menuEvent = static_cast<QContextMenuEvent*>(event);
  const bool keyboard = menuEvent->reason() == QContextMenuEvent::Keyboard;
  const auto selected = mTableView->selectionModel()->selectedRows();
  const int selectedRow = selected.isEmpty() ? -1 : selected.front().row();
  if (watched == mTableView->viewport() && !keyboard) {
    showContextMenu(mTableView->viewport(), menuEvent->pos(), mTableView->indexAt(menuEvent->pos()).row());
  } else if (watched == mTableView || watched == mTableView->viewport()) {
    const int row = mTableView->currentIndex().isValid() ? mTableView->currentIndex().row() : selectedRow;
    const QRect place = row < 0 ? QRect() : mTableView->visualRect(mModel->index(row, 0));
    showContextMenu(mTableView->viewport(), row < 0 ? QPoint(4, 4) : place.center(), row);
  } else {
    // A log view's menu acts on the record it shows.
    auto* widget = static_cast<QWidget*>(watched);
    showContextMenu(widget, keyboard ? QPoint(4, 4) : menuEvent->pos(), selectedRow);
  }
  return true;
}

QMenu* LogViewController::contextMenu(int clickedRow) {
  if (clickedRow >= static_cast<int>(rows_.rows().size())) clickedRow = -1;
  const auto selected = mTableView->selectionModel()->selectedRows();
  if (clickedRow >= 0 && !(selected.size() == 1 && selected.front().row() == clickedRow)) selectRow(clickedRow);
  delete menu_;
  menu_ = new QMenu(this);
  for (int i = 0; i < mPopupButton->count(); ++i) {
    const int code = mPopupButton->itemData(i).toInt();
    QAction* period = menu_->addAction(mPopupButton->itemText(i), this, [this, code] { sortLogsFromPopup(code); });
    period->setCheckable(true);
    period->setChecked(code == logsFrom_);
  }
  menu_->addSeparator();
  const bool clicked = clickedRow >= 0;
  menu_->addAction(QString::fromStdString(DKLocalizedString("Delete")), this,
                   [this, clickedRow] { deleteRow(clickedRow); })->setEnabled(clicked);
  menu_->addAction(QString::fromStdString(DKLocalizedString("Delete Selected")), this,
                   [this] { deleteSelectedItems(); })->setEnabled(clicked);
  menu_->addAction(QString::fromStdString(DKLocalizedString("Delete All")), this,
                   [this] { deleteAllItems(); })->setEnabled(clicked);
  menu_->addAction(QString::fromStdString(DKLocalizedString("Copy Logs...")), this,
                   [this] { archiveSelectedLog(); })->setEnabled(clicked);
  menu_->addSeparator();
  menu_->addAction(QString::fromStdString(DKLocalizedString("Help")), this, [this] {
    if (owner_) owner_->onlineHelp();
  })->setEnabled(clicked);
  return menu_;
}

void LogViewController::showContextMenu(QWidget* source, const QPoint& at, int clickedRow) {
  contextMenu(clickedRow)->popup(source->mapToGlobal(at));
}

bool LogViewController::confirm(const QString& message) {
  if (confirm_) return confirm_(message);
  AlertPaneWindowController panel(QString("Yes"), QString("No"), std::nullopt);
  return panel.displayMessage(message, QString::fromStdString(DKLocalizedString("ApplicationFullName")), true) == 1;
}

LogViewController::~LogViewController() {
  waitForOldLogs();
  alive_.reset();
  for (const auto token : observers_) center_->removeObserver(token);
  receiver_->detach();
  manager_.reset();
}

void LogViewController::sortLogsFromPopup(int code) {
  for (const auto& [known, key] : kPeriodNotifications) {
    if (known != code) continue;
    if (!center_ || observers_.empty() || !center_->post(DKLocalizedString(key))) sortLogs(code);
    return;
  }
}

void LogViewController::initializers() {
  QSettings fallback;
  QSettings& settings = settings_ ? *settings_ : fallback;
  if (settings.value("onlyonce", 0).toInt() != 0 || !manager_->needsOldLogs() || oldLogs_.joinable()) return;
  settings.setValue("onlyonce", 1);
  settings.sync();
  oldLogs_ = std::thread([manager = manager_.get()] { manager->createOldLogs(); });
}

void LogViewController::waitForOldLogs() {
  if (oldLogs_.joinable()) oldLogs_.join();
}

void LogViewController::sortLogs(int code) {
  QSettings fallback;
  (settings_ ? *settings_ : fallback).setValue("logsFrom", code);
  DisplayLogsFrom(code);
  QTimer::singleShot(500, this, [this] { mTableView->scrollToTop(); });
}

void LogViewController::DisplayLogsFrom(int code) {
  logsFrom_ = code;
  for (int i = 0; i < mPopupButton->count(); ++i)
    if (mPopupButton->itemData(i).toInt() == code) mPopupButton->setCurrentIndex(i);
  // A refill replaces the one under way, whose records would be listed twice.
  manager_->cancelParses();
  ++refill_;
  rows_.clear();
  reloadTableView();
  const auto now = clock_->systemNow();
  fetching_ = true;
  switch (code) {
    case 0:
      manager_->fetchLogsFrom(logviewdetail::startOfDayBefore(now, 7, 0), now);
      break;
    case 3:
      manager_->fetchLogsFrom(logviewdetail::startOfDayBefore(now, 14, 0), now);
      break;
    case 1:
      manager_->fetchLogsFrom(logviewdetail::startOfDayBefore(now, 0, 1), now);
      break;
    case 2:
      manager_->fetchAllLogs();
      break;
    default:
      break;
  }
  fetching_ = false;
  QTimer::singleShot(300, this, [this, refill = refill_] {
    if (refill == refill_) displayLogsView();
  });
}

void LogViewController::xmlParsed(std::vector<LogNode> records) {
  // Records handed on during the fetch itself came from the cache; others are kept there too.
  if (!fetching_ && !records.empty()) manager_->addToLogCache(records.front().logname, records);
  const std::size_t listed = rows_.rows().size();
  rows_.xmlParsed(std::move(records));
  // A day's records go below those listed: only they are added, so a long period is not rebuilt per day.
  // The columns are fitted to the first day's rows; the ordered list fits them again.
  if (static_cast<std::size_t>(mModel->rowCount()) != listed) {
    reloadTableView();
  } else {
    appendTableRows(listed);
    if (listed == 0) resizeTableColumns();
  }
}

void LogViewController::displayLogsView() {
  rows_.displayLogsView();
  reloadTableView();
  if (owner_) owner_->showLogsWindow();
}

void LogViewController::reloadTableView() {
  mModel->setRowCount(0);
  appendTableRows(0);
  resizeTableColumns();
}

void LogViewController::resizeTableColumns() {
  mTableView->resizeColumnsToContents();
  mTableView->horizontalHeader()->setStretchLastSection(true);
}

void LogViewController::appendTableRows(std::size_t from) {
  const std::string fullName = DKLocalizedString("ApplicationFullName");
  const auto& rows = rows_.rows();
  const std::string localeId = LocaleDates::userLocaleId();
  for (std::size_t i = from; i < rows.size(); ++i) {
    const LogNode& node = rows[i];
    // The index keeps its own date form; the row shows the desktop's.
    const auto when = LogViewRows::readDate(node.datetime, localeId);
    const std::string shownDate = when ? LocaleTimes::dateTime(*when) : node.datetime;
    QList<QStandardItem*> items;
    for (const std::string& text : {LogViewRows::getOperationName(node.optype, fullName), shownDate,
                                    node.duration, DKLocalizedString(node.status), node.files})
      items.push_back(new QStandardItem(QString::fromStdString(text)));
    mModel->appendRow(items);
  }
}

void LogViewController::receivelogNotification(const std::map<std::string, std::string>& notice) {
  if (rows_.receivelogNotification(notice)) DisplayLogsFrom(logsFrom_);
}

void LogViewController::removeInprogressLog() {
  if (rows_.removeInprogressLog()) DisplayLogsFrom(logsFrom_);
}

void LogViewController::deleteRecords(const std::vector<std::size_t>& indexes) {
  for (const LogNode& node : rows_.deletableRows(indexes)) manager_->deleteNode(node, node.logname);
  mTableView->clearSelection();
  DisplayLogsFrom(logsFrom_);
}

void LogViewController::deleteRow(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.rows().size())) return;
  if (!confirm("Would you like to delete selected item(s)?")) return;
  deleteRecords({static_cast<std::size_t>(row)});
}

void LogViewController::deleteSelectedItems() {
  std::vector<std::size_t> indexes;
  for (const QModelIndex& index : mTableView->selectionModel()->selectedRows())
    indexes.push_back(static_cast<std::size_t>(index.row()));
  if (indexes.empty() || !confirm("Would you like to delete selected item(s)?")) return;
  deleteRecords(indexes);
}

void LogViewController::deleteAllItems() {
  if (rows_.rows().empty() || !confirm("Would you like to delete all item(s)?")) return;
  std::vector<std::size_t> indexes(rows_.rows().size());
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  deleteRecords(indexes);
}

bool LogViewController::deleteLogFromRemote(const std::string& fileName, const std::string& operation) {
  const std::string code = LogManager::getOptypeForOperationName(operation);
  for (const LogNode& node : rows_.rows()) {
    if (node.optype != code || platform::Paths::lastComponent(node.logfile) != fileName || LogViewRows::isLive(node))
      continue;
    manager_->deleteNode(node, node.logname);
    mTableView->clearSelection();
    DisplayLogsFrom(logsFrom_);
    return true;
  }
  return false;
}

bool LogViewController::archiveSelectedLogs(const std::string& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
  auto selected = mTableView->selectionModel()->selectedRows();
  std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
  for (const QModelIndex& index : selected) {
    if (index.row() >= static_cast<int>(rows_.rows().size())) continue;
    const std::string& log = rows_.rows()[static_cast<std::size_t>(index.row())].logfile;
    std::error_code error;
    if (log.empty() || !std::filesystem::is_regular_file(log, error)) continue;
    // A file of that name already there is kept.
    std::filesystem::copy_file(log, platform::Paths::join(folder, platform::Paths::lastComponent(log)),
                               std::filesystem::copy_options::skip_existing, error);
  }
  return true;
}

void LogViewController::archiveSelectedLog() {
  const std::string desktop = QDir::homePath().toStdString() + "/Desktop";
  for (;;) {
    std::optional<std::string> folder;
    if (chooseFolder_) {
      folder = chooseFolder_(desktop);
    } else {
      QFileDialog chooser(this);
      chooser.setFileMode(QFileDialog::Directory);
      chooser.setOption(QFileDialog::ShowDirsOnly);
      chooser.setLabelText(QFileDialog::Accept, "OK");
      chooser.setDirectory(QString::fromStdString(desktop));
      if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
        folder = chooser.selectedFiles().front().toStdString();
    }
    if (!folder || archiveSelectedLogs(*folder)) return;
    AlertPaneWindowController panel(QString("Select another"), QString("OK"), std::nullopt);
    if (panel.displayMessage("Selected folder doesn't have write permission. ", "Unable to write the file(s)", true) != 1)
      return;
  }
}

void LogViewController::selectRow(int row) { mTableView->selectRow(row); }

void LogViewController::sortByColumn(int column, bool ascending) {
  if (column < 0 || column > 4) return;
  const auto selected = mTableView->selectionModel()->selectedRows();
  std::optional<LogNode> keep;
  if (!selected.isEmpty() && selected.front().row() < static_cast<int>(rows_.rows().size()))
    keep = rows_.rows()[static_cast<std::size_t>(selected.front().row())];
  rows_.sortBy(static_cast<LogViewRows::Column>(column), ascending);
  {
    const QSignalBlocker quiet(mTableView->horizontalHeader());
    mTableView->horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  const QSignalBlocker block(mTableView->selectionModel());
  reloadTableView();
  if (!keep) return;
  const auto& rows = rows_.rows();
  if (const auto it = std::find(rows.begin(), rows.end(), *keep); it != rows.end())
    mTableView->selectRow(static_cast<int>(it - rows.begin()));
}

void LogViewController::tableViewSelectionChanged() {
  const auto selected = mTableView->selectionModel()->selectedRows();
  if (selected.isEmpty() || selected.front().row() >= static_cast<int>(rows_.rows().size())) {
    mSummaryView->clear();
    mDetailView->clear();
    return;
  }
  const LogNode& node = rows_.rows()[static_cast<std::size_t>(selected.front().row())];
  loadTextView(*mDetailView, node.logfile, false);
  const std::string summary = node.logfile + ".summary";
  const bool hasSummary = !node.logfile.empty() && LogViewRows::loadTextView(summary).has_value();
  const int summaryTab = mTabView->indexOf(mSummaryView);
  if (hasSummary) {
    if (summaryTab < 0) mTabView->insertTab(0, mSummaryView, "Summary");
    loadTextView(*mSummaryView, summary, true);
  } else if (summaryTab >= 0) {
    mTabView->removeTab(summaryTab);
  }
  mTabView->setCurrentIndex(0);
}

void LogViewController::loadTextView(QTextBrowser& view, const std::string& path, bool summary) {
  const auto shown = LogViewRows::loadTextView(path);
  if (!shown) return;
  // Kept as written, but a line longer than the view wraps rather than scrolling sideways.
  QString text = "<pre style=\"white-space: pre-wrap\">" + logviewdetail::html(shown->text);
  if (summary) {
    // The summary's own links lead to the settings that produced it.
    const auto link = [&text](const QString& phrase, const QString& target) {
      const int at = text.indexOf(phrase, 0, Qt::CaseInsensitive);
      if (at < 0) return;
      const int click = text.indexOf("Click here", at, Qt::CaseInsensitive);
      text.replace(click, 10, "<a href=\"velmor:" + target + "\">" + text.mid(click, 10) + "</a>");
    };
    link("Click here to view excluded files / folders", "Preferences");
    link("Click here to edit the cut-off time", "Scheduler");
  }
  text += "</pre>";
  if (shown->clipped)
    text += "<a href=\"" + QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded) +
            "\">View entire log</a>";
  view.setHtml(text);
  view.moveCursor(QTextCursor::Start);
}

void LogViewController::linkClicked(const QUrl& url) {
  const QString path = url.toString();
  if (url.scheme() == "velmor") {
    if (path.contains("Preferences")) {
      if (center_) center_->post(DKLocalizedString("OpenPreferencesNotification"),
                             {{platform::DistributedNotificationCenter::kObjectKey, std::string("ViewExclude")}});
    } else if (path.contains("Scheduler")) {
      if (owner_)
        owner_->manageSchedules();
      else if (center_)
        center_->post(DKLocalizedString("ManageScheduledJobsNotification"));
    }
    return;
  }
  QDesktopServices::openUrl(url);
}

}  // namespace velmor::widgets
