#include "app/backup/FileSystemTreeView.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace velmor::app {

FileSystemTreeView::FileSystemTreeView(TreeViewItemModel& model, QWidget* parent)
    : QTreeView(parent), model_(model) {
  setModel(&model_);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(true);
  header()->setSortIndicator(TreeViewItemModel::kNameColumn, Qt::AscendingOrder);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(TreeViewItemModel::kNameColumn, QHeaderView::Stretch);
  header()->resizeSection(TreeViewItemModel::kSizeColumn, 90);
  header()->resizeSection(TreeViewItemModel::kDateColumn, 150);
  setAccessibleName(QStringLiteral("Backup set"));
  connect(this, &QTreeView::expanded, &model_, [this](const QModelIndex& index) { model_.expand(index); });
}

void FileSystemTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
      model_.toggle(current.siblingAtColumn(TreeViewItemModel::kNameColumn));
      event->accept();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace velmor::app
