#include "app/backup/FileSystemTreeView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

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
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = indexAt(at).siblingAtColumn(TreeViewItemModel::kNameColumn);
    const QString text = exclusionActionText(index);
    if (text.isEmpty()) return;
    QMenu menu(this);
    QAction* action = menu.addAction(text);
    if (menu.exec(viewport()->mapToGlobal(at)) == action) triggerExclusion(index);
  });
}

QString FileSystemTreeView::exclusionActionText(const QModelIndex& index) const {
  const TreeViewNode* node = model_.nodeAt(index);
  if (!node || node->relativePath().empty() || !model_.tree().mayChangeExclusions()) return {};
  if (node->isExcluded())
    return node->isAFile() ? QStringLiteral("Remove this file from exclude") : QStringLiteral("Remove this folder from exclude");
  return node->isAFile() ? QStringLiteral("Exclude this file from backup") : QStringLiteral("Exclude this folder from backup");
}

void FileSystemTreeView::triggerExclusion(const QModelIndex& index) {
  if (TreeViewNode* node = model_.nodeAt(index)) model_.tree().toggleExclusion(node);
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
