// The online set table on screen: the rows of BackupsetTable in a set-table view with its total and
// empty-set lines. Columns: the name (with the file's icon), the size, and the scan's status while the
// account's dedup status is on. Delete asks to remove the selected rows; the row menu removes the
// selected rows or all of them. The same view shows the network-drive set (name and size) with that
// set's removals. A redraw keeps the chosen rows chosen by their paths. GUI thread only; the table
// outlives the widget.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QMenu>
#include <QWidget>
#include <functional>

#include "app/backup/BackupsetTable.h"
#include "common/widgets/DraggableTableView.h"

namespace velmor::app {

class BackupsetTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  BackupsetTableModel(const BackupsetTableState& state, std::function<bool()> dedupMode, QObject* parent = nullptr)
      : QAbstractTableModel(parent), state_(state), dedupMode_(std::move(dedupMode)) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void reload();

 private:
  const BackupsetTableState& state_;
  std::function<bool()> dedupMode_;
};

class BackupsetTableView : public QWidget {
  Q_OBJECT

 public:
  // dedupMode answers whether the account's dedup status is on (the status column shows).
  BackupsetTableView(BackupsetTable& table, std::function<bool()> dedupMode, QWidget* parent = nullptr);
  // The network-drive set of the table.
  explicit BackupsetTableView(NetworkDriveBackupSetTable& table, QWidget* parent = nullptr);
  widgets::DraggableTableView* tableView() const { return view_; }
  QLabel* totalLabel() const { return total_; }
  QLabel* emptyLabel() const { return empty_; }
  // Draws the table's state again.
  void render();
  // The login-details file whose plan hides the online menu's "Archive Cleanup" item.
  void setLoginDetailsFile(const std::string& path) { view_->setLoginDetailsFile(path); }
  QMenu* rowMenu() const { return menu_; }

 private:
  void build();
  void selectionToTable();
  BackupsetTableState& shown() { return network_ ? network_->network() : table_.state(); }

  BackupsetTable& table_;
  NetworkDriveBackupSetTable* network_ = nullptr;
  std::vector<BackupsetRow> shownRows_;
  bool drawn_ = false;
  BackupsetTableModel* model_;
  widgets::DraggableTableView* view_;
  QLabel* total_;
  QLabel* empty_;
  QMenu* menu_;
};

}  // namespace velmor::app
