/*
 * Turns a backup set's state into a table and passes the user's removals back to the set that owns
 * the rows. The model holds no rows of its own: it reads the state by reference, so a change shows
 * only after render() resets it. Menu actions first copy the screen selection into the state, then
 * call the table and render again. Whether the online or the network-drive set is served is fixed
 * at construction and decides the state read, the menu and the calls made.
 */
#include "app/backup/BackupsetTableView.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

namespace velmor::app {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

int BackupsetTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(state_.rows.size());
}

int BackupsetTableModel::columnCount(const QModelIndex& parent) const {
  // Asked anew on each call, so the count can change while the rows stay the same; render()
  // compares it with the header for that reason.
  return parent.isValid() ? 0 : (dedupMode_ && dedupMode_() ? 3 : 2);
}

QVariant BackupsetTableModel::data(const QModelIndex& index, int role) const {
  // The state can shrink before the model is reset, so a row the view still knows may already be
  // gone.
  if (!index.isValid() || index.row() >= static_cast<int>(state_.rows.size())) return {};
  const BackupsetRow& row = state_.rows[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0: return text(row.fullPath);
      case 1: return text(row.sizeText);
      default: return text(row.statusText);
    }
  }
  if (role == Qt::DecorationRole && index.column() == 0) {
    static QFileIconProvider icons;
    return row.isFolder ? icons.icon(QFileIconProvider::Folder) : icons.icon(QFileInfo(text(row.fullPath)));
  }
  return {};
}

QVariant BackupsetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0: return tr("Filename");
    case 1: return tr("Size");
    default: return tr("Status");
  }
}

// The reset makes the view drop its selection, so render() collects the chosen paths before
// calling this.
void BackupsetTableModel::reload() {
  beginResetModel();
  endResetModel();
}

BackupsetTableView::BackupsetTableView(BackupsetTable& table, std::function<bool()> dedupMode, QWidget* parent)
    : QWidget(parent), table_(table), model_(new BackupsetTableModel(table.state(), std::move(dedupMode), this)) {
  build();
}

// table_ and network_ refer to the same object. network_ must be set before build(), which
// branches on it and draws through shown().
BackupsetTableView::BackupsetTableView(NetworkDriveBackupSetTable& table, QWidget* parent)
    : QWidget(parent),
      table_(table),
      network_(&table),
      model_(new BackupsetTableModel(table.network(), [] { return false; }, this)) {
  build();
}

void BackupsetTableView::build() {
  auto* column = new QVBoxLayout(this);
  view_ = new widgets::DraggableTableView(this);
  view_->setModel(model_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  view_->verticalHeader()->hide();
  empty_ = new QLabel(tr("Add the files and folders to back up."), this);
  empty_->setAlignment(Qt::AlignCenter);
  total_ = new QLabel(this);
  column->addWidget(view_, 1);
  column->addWidget(empty_);
  column->addWidget(total_);

  menu_ = new QMenu(this);
  QAction* removeSelected = menu_->addAction(tr("Remove selected"));
  QAction* removeAll = menu_->addAction(tr("Remove all"));
  // The online set's menu: the exclusions item stays hidden; the fourth item hands the chosen rows to the
  // selective archive cleanup.
  QAction* cleanup = nullptr;
  if (!network_) {
    menu_->addAction(tr("Exclusions..."))->setVisible(false);
    cleanup = menu_->addAction(tr("Archive Cleanup"));
    connect(cleanup, &QAction::triggered, this, [this] {
      selectionToTable();
      table_.SelectiveArchieveCleanup();
    });
  }
  view_->setRowMenu(menu_);
  // Availability is worked out each time the menu opens, since the selection and the lock change
  // in between. cleanup stays null for the network-drive set.
  connect(menu_, &QMenu::aboutToShow, this, [this, removeSelected, removeAll, cleanup] {
    selectionToTable();
    const bool enabled = !shown().selectedRows.empty() && !table_.setLocked();
    removeSelected->setEnabled(enabled);
    removeAll->setEnabled(enabled);
    if (cleanup) cleanup->setEnabled(table_.archiveCleanupItemEnabled());
  });
  connect(removeSelected, &QAction::triggered, this, [this] {
    selectionToTable();
    if (network_)
      network_->deleteNetworkSelectedItems();
    else
      table_.deleteSeletedItems();
    render();
  });
  connect(removeAll, &QAction::triggered, this, [this] {
    if (network_)
      network_->deleteAllNetworkItems();
    else
      table_.deleteAllItems();
    render();
  });
  // The rows arrive with the call, so this path does not go through selectedRows.
  view_->setDeleteIndexes([this](const std::vector<int>& rows) {
    const std::vector<std::size_t> chosen(rows.begin(), rows.end());
    if (network_)
      network_->deleteNetworkIndexes(chosen);
    else
      table_.deleteIndexes(chosen);
    render();
  });
  render();
}

void BackupsetTableView::selectionToTable() {
  // With nothing selected on screen this empties the state's earlier choice.
  std::vector<std::size_t> rows;
  for (int row : view_->selectedRowIndexes()) rows.push_back(static_cast<std::size_t>(row));
  shown().selectedRows = std::move(rows);
}

void BackupsetTableView::render() {
  const BackupsetTableState& s = shown();
  // Without a change in rows or columns the reset is skipped, which leaves the selection alone. If
  // the status column comes on, 3 against the header's 2 forces a redraw.
  if (!drawn_ || s.rows != shownRows_ || model_->columnCount() != view_->horizontalHeader()->count()) {
    // The rows chosen on screen stay chosen at their new places; without any, the table's own choice.
    std::set<std::string> chosen;
    // The view's indexes still refer to the rows last drawn, so they are looked up in shownRows_.
    // With a, b, c drawn and c chosen, removing a moves the selection from row 2 to row 1.
    for (int row : view_->selectedRowIndexes())
      if (row >= 0 && static_cast<std::size_t>(row) < shownRows_.size())
        chosen.insert(shownRows_[static_cast<std::size_t>(row)].fullPath);
    model_->reload();
    shownRows_ = s.rows;
    drawn_ = true;
    if (chosen.empty()) {
      for (std::size_t row : s.selectedRows) view_->selectRow(static_cast<int>(row));
    } else {
      QItemSelection selection;
      for (std::size_t row = 0; row < s.rows.size(); ++row)
        if (chosen.count(s.rows[row].fullPath))
          selection.select(model_->index(static_cast<int>(row), 0),
                           model_->index(static_cast<int>(row), model_->columnCount() - 1));
      // Applied once for the whole selection, because ClearAndSelect per row would keep only the
      // last. If every chosen path is gone, nothing is selected.
      view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
  }
  empty_->setVisible(s.emptyLabelShown);
  view_->setVisible(!s.emptyLabelShown);
  total_->setText(text(s.totalText));
  total_->setVisible(network_ ? !s.totalText.empty() : s.totalShown);
}

}  // namespace velmor::app
