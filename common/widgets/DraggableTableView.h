// The backup-set tables (online, network drive, local) and the restore-set table. After the standard key
// handling, Delete and Backspace hand the selected rows to the owner; Ctrl+A selects every row. A right
// click on a row that is not selected makes it the only selected row before the context menu opens (a
// selected row keeps the selection), and the menu's "Archive Cleanup" item is hidden for "Unlimited"
// plans. GUI thread only.
#pragma once

#include <QPointer>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

#include <QMenu>

namespace velmor::widgets {

class DraggableTableView : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;

  // The owner's removal of rows (`deleteIndexes:`), in ascending order.
  void setDeleteIndexes(std::function<void(const std::vector<int>& rows)> remove) { remove_ = std::move(remove); }
  // The context menu, opened by a right click, and the login-details file whose plan decides its fourth
  // item.
  void setRowMenu(QMenu* menu) { menu_ = menu; }
  void setLoginDetailsFile(std::string path) { loginDetails_ = std::move(path); }
  std::vector<int> selectedRowIndexes() const;

  // With the login-details file present and at least four items: for the plan "Unlimited" the fourth item
  // is hidden when it is "Archive Cleanup"; for any other plan it is shown.
  static void hideArchiveCleanup(QMenu& menu, const std::string& loginDetailsFile);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void(const std::vector<int>&)> remove_;
  QPointer<QMenu> menu_;
  std::string loginDetails_;
};

// The exclusion list of the preferences: Backspace and Delete go to the owner and no further.
class KeyDownInTableView : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;
  void setDeleteItem(std::function<void(KeyDownInTableView& table)> remove) { remove_ = std::move(remove); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void(KeyDownInTableView&)> remove_;
};

}  // namespace velmor::widgets
