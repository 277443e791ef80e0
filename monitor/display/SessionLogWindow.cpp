/*
 * Keeps a table in step with the rows_ vector: table row i stands for rows_[i], which is how a
 * selection leads to file paths. didClickViewLogs reads the folder into rows_, fills the table and
 * shows the window; the buttons, the menu and a double click then act on the selected rows. A
 * change to rows_ has to be followed by fillTable, and the table must not be sorted on its own, or
 * a selected index would name the wrong file.
 */
#include "monitor/display/SessionLogWindow.h"

#include <set>
#include <utility>

#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::monitor {

SessionLogWindow::SessionLogWindow(std::string folder, std::function<bool(const std::string&)> openInEditor)
    : folder_(std::move(folder)),
      openInEditor_(std::move(openInEditor)),
      table_(new QTableWidget(0, 2, this)),
      menu_(new QMenu(this)) {
  setWindowTitle(QStringLiteral("Session Logs"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Session"), QStringLiteral("Started")});
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  QAction* view = menu_->addAction(QStringLiteral("View"));
  QAction* remove = menu_->addAction(QStringLiteral("Delete"));
  QObject::connect(view, &QAction::triggered, this, [this] { openSelectedSessionLogs(); });
  QObject::connect(remove, &QAction::triggered, this, [this] { deleteSelectedSessionLogs(); });
  // `validateMenuItem:`: the table's items only while a row is chosen.
  QObject::connect(menu_, &QMenu::aboutToShow, this, [this, view, remove] {
    // Checked at every opening of the menu, because the selection may have changed since the last
    // one.
    const bool chosen = !selectedRows().empty();
    view->setEnabled(chosen);
    remove->setEnabled(chosen);
  });
  // The position arrives in the viewport's coordinates; mapping it from the table instead would
  // shift the menu by the header's height.
  QObject::connect(table_, &QWidget::customContextMenuRequested, this,
                   [this](const QPoint& at) { menu_->popup(table_->viewport()->mapToGlobal(at)); });
  // The cell passed in is ignored: the selection decides what opens, as it does for the button and
  // the menu.
  QObject::connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int, int) { openSelectedSessionLogs(); });
  auto* open = new QPushButton(QStringLiteral("Open"), this);
  auto* del = new QPushButton(QStringLiteral("Delete"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  QObject::connect(open, &QPushButton::clicked, this, [this] { openSelectedSessionLogs(); });
  QObject::connect(del, &QPushButton::clicked, this, [this] { deleteSelectedSessionLogs(); });
  QObject::connect(close, &QPushButton::clicked, this, [this] { hide(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open);
  buttons->addWidget(del);
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_);
  layout->addLayout(buttons);
  resize(520, 360);
}

std::vector<int> SessionLogWindow::selectedRows() const {
  // The set gives each row once and in ascending order, so rows reported as 4, 1, 2 come back as
  // 1, 2, 4.
  std::set<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.insert(index.row());
  return {rows.begin(), rows.end()};
}

void SessionLogWindow::reloadSessionLogs() {
  rows_ = SessionLogRows::reloadSessionLogs(folder_);
  fillTable();
}

void SessionLogWindow::fillTable() {
  // This removes the cells but keeps the header labels; the row count then follows rows_, so a
  // shorter list leaves no old rows behind.
  table_->clearContents();
  table_->setRowCount(static_cast<int>(rows_.size()));
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    const auto& row = rows_[i];
    table_->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(row.description)));
    // A row without a start time gets an empty cell rather than a date made from zero.
    const QString started = row.startTime ? QLocale().toString(QDateTime::fromSecsSinceEpoch(*row.startTime),
                                                               QLocale::ShortFormat)
                                          : QString();
    table_->setItem(i, 1, new QTableWidgetItem(started));
  }
}

void SessionLogWindow::didClickViewLogs() {
  reloadSessionLogs();
  // Has to follow the reload, which rebuilds the cells. With a row chosen, Open and Delete have
  // something to act on at once.
  if (!rows_.empty()) table_->selectRow(0);
  // Over the main window's saved frame; centred on the screen without one.
  const QRect over = widgets::DKUtility::centerFrameForWindow(*this);
  if (!over.isEmpty()) {
    move(over.topLeft());
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
  raise();
  activateWindow();
}

void SessionLogWindow::openLogViewerForFile(const std::string& path) {
  // Made on first need and then reused, so a later file takes the earlier one's place in the
  // viewer.
  if (!viewer_) viewer_ = std::make_unique<LogViewerWindow>();
  viewer_->showFile(path);
}

void SessionLogWindow::openSelectedSessionLogs() {
  for (int index : selectedRows()) {
    const std::string& path = rows_[index].filepath;
    // Decided file by file: a missing callback counts as a failed editor, and only the files the
    // editor did not take go to the viewer.
    if (!openInEditor_ || !openInEditor_(path)) openLogViewerForFile(path);
  }
}

void SessionLogWindow::deleteSelectedSessionLogs() {
  // A file that could not go keeps its row.
  SessionLogRows::deleteSelected(rows_, selectedRows());
  // rows_ may be shorter now, so the table is rebuilt before another selection is used as an index
  // into it.
  fillTable();
}

}  // namespace velmor::monitor
