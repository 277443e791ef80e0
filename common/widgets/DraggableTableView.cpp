/*
 * Two table views that pass delete keys to a callback of their owner; the first also prepares its
 * selection and context menu on a right click.
 */
#include "common/widgets/DraggableTableView.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

#include "platform/PropertyList.h"

namespace velmor::widgets {

std::vector<int> DraggableTableView::selectedRowIndexes() const {
  std::vector<int> rows;
  if (!selectionModel()) return rows;
  // Only rows selected in every column are listed, and in no promised order, hence the sort.
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void DraggableTableView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
  // The callback also runs when nothing is selected, and then gets an empty list.
  if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && remove_) {
    remove_(selectedRowIndexes());
    event->accept();
  }
}

void DraggableTableView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) {
    QTableView::mousePressEvent(event);
    return;
  }
  if (!isEnabled()) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  // The base class never sees the right button, so the selection is changed here. A click below
  // the last row keeps the selection and still opens the menu.
  if (index.isValid() && selectionModel() && !selectionModel()->isRowSelected(index.row(), index.parent())) {
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current cell without touching the selection just made.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  }
  viewport()->update();
  if (menu_) {
    // Runs before each opening, so a changed plan shows at the next right click.
    hideArchiveCleanup(*menu_, loginDetails_);
    menu_->popup(event->globalPosition().toPoint());
  }
  event->accept();
}

void DraggableTableView::hideArchiveCleanup(QMenu& menu, const std::string& loginDetailsFile) {
  if (loginDetailsFile.empty()) return;
  const auto details = platform::PropertyList::readFile(loginDetailsFile);
  if (!details) return;
  const QList<QAction*> items = menu.actions();
  if (items.size() < 4) return;
  // Stays empty when the file names no plan, which then counts as not "Unlimited" and shows the
  // item.
  std::string plan;
  if (const platform::PlistDict* dict = details->asDict())
    if (auto it = dict->find("AccountPlanType"); it != dict->end() && it->second.asString()) plan = *it->second.asString();
  QAction* fourth = items[3];
  if (plan == "Unlimited") {
    // The mnemonic mark is removed from a copy, so "&Archive Cleanup" matches too.
    if (fourth->text().remove(QLatin1Char('&')) == QLatin1String("Archive Cleanup")) fourth->setVisible(false);
  } else {
    fourth->setVisible(true);
  }
}

void KeyDownInTableView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
    if (remove_) remove_(*this);
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace velmor::widgets
