/*
 * Connects a tree widget to its model: opening a row makes the model load the folder, and partly
 * selected folders below it open in turn. Rows already present are visited from the expanded
 * signal, rows that arrive later from rowsInserted, and both paths end in expandMixedRows.
 * programExpanding_ tells the view's own openings from others, so its own are left out of
 * personExpanded_, which opensByItself reads. Ticks, refreshes, exclusions and drops are passed on
 * to the model or its tree.
 */
#include "app/backup/FileSystemTreeView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "common/widgets/ImageAndTextAndCheckBox.h"
#include "platform/Paths.h"

namespace velmor::app {

FileSystemTreeView::FileSystemTreeView(TreeViewItemModel& model, QWidget* parent)
    : QTreeView(parent), model_(model) {
  setModel(&model_);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The check box answers clicks near the name cell's left edge only; further right a click selects.
  setItemDelegateForColumn(TreeViewItemModel::kNameColumn, new widgets::ImageAndTextAndCheckBox(this));
  setSortingEnabled(true);
  header()->setSortIndicator(TreeViewItemModel::kNameColumn, Qt::AscendingOrder);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(TreeViewItemModel::kNameColumn, QHeaderView::Stretch);
  header()->resizeSection(TreeViewItemModel::kSizeColumn, 90);
  header()->resizeSection(TreeViewItemModel::kDateColumn, 150);
  setAccessibleName(QStringLiteral("Backup set"));
  // The path is recorded before the model is told to expand, because rows that arrive during that
  // call already reach opensByItself through rowsInserted.
  connect(this, &QTreeView::expanded, &model_, [this](const QModelIndex& index) {
    TreeViewNode* node = model_.nodeAt(index);
    if (node && programExpanding_ == 0) personExpanded_.push_back(node->fullPath());
    model_.expand(index);
    expandMixedRows(index);
  });
  // Closing a folder also forgets openings recorded further down, so those no longer make anything
  // open by itself.
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    const TreeViewNode* node = model_.nodeAt(index);
    if (!node) return;
    const std::string path = node->fullPath();
    std::erase_if(personExpanded_, [&](const std::string& e) { return platform::Paths::isInside(e, path); });
  });
  connect(&model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int, int) {
    if (parent.isValid() && isExpanded(parent)) expandMixedRows(parent);
  });
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = indexAt(at).siblingAtColumn(TreeViewItemModel::kNameColumn);
    TreeViewNode* node = model_.nodeAt(index);
    QMenu menu(this);
    QAction* refresh = menu.addAction(QStringLiteral("Refresh"));
    refresh->setEnabled(!index.isValid() || (node && !node->isAFile()));
    QAction* size = node ? menu.addAction(QStringLiteral("Calculate Size")) : nullptr;
    const QString text = exclusionActionText(index);
    QAction* exclusion = text.isEmpty() ? nullptr : menu.addAction(text);
    if (exclusion) exclusion->setEnabled(exclusionActionEnabled());
    QAction* chosen = menu.exec(viewport()->mapToGlobal(at));
    // Leaving here when the menu was dismissed also keeps a null choice from matching size or
    // exclusion, which are null when their items were not offered.
    if (!chosen) return;
    if (chosen == refresh) model_.tree().refreshNode(node);
    if (chosen == size) model_.tree().getFolderSize(node);
    if (chosen == exclusion) triggerExclusion(index);
  });
}

// A partly ticked folder opens when it lies strictly below a recorded folder. A record of the
// start-up volume, the home or the home's parent does not count for the four default folders:
// opening the home leaves a mixed Documents/Work closed, while opening Documents itself lets Work
// open.
bool FileSystemTreeView::opensByItself(const TreeViewNode& node) const {
  if (node.isAFile() || node.checkState() != TreeViewNode::kMixed) return false;
  const LocalTreeForms& forms = model_.tree().forms();
  const std::string path = node.fullPath();
  const std::string home = forms.homeFolder.empty() ? std::string() : forms.homeTreePath();
  auto defaultFolder = [&] {
    if (home.empty()) return false;
    for (const char* name : {"Desktop", "Music", "Pictures", "Documents"})
      if (platform::Paths::isInside(path, platform::Paths::join(home, name))) return true;
    return false;
  };
  for (const auto& opened : personExpanded_) {
    if (!platform::Paths::isInside(path, opened) || path == opened) continue;
    const bool homeWay = opened == forms.startupTreePath() || opened == home ||
                         (!home.empty() && opened == platform::Paths::parent(home));
    // Moves on to the next record instead of giving up, since a deeper one may still allow the
    // opening.
    if (homeWay && defaultFolder()) continue;
    return true;
  }
  return false;
}

void FileSystemTreeView::expandMixedRows(const QModelIndex& parent) {
  const int rows = model_.rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    const QModelIndex child = model_.index(row, TreeViewItemModel::kNameColumn, parent);
    const TreeViewNode* node = model_.nodeAt(child);
    if (!node || isExpanded(child) || !opensByItself(*node)) continue;
    // expand emits the expanded signal before it returns, so the count is above zero while the
    // constructor's handler runs, and that handler visits the next level down.
    ++programExpanding_;
    expand(child);
    --programExpanding_;
  }
}

QString FileSystemTreeView::exclusionActionText(const QModelIndex& index) const {
  const TreeViewNode* node = model_.nodeAt(index);
  if (!node || node->relativePath().empty() || !model_.tree().mayChangeExclusions()) return {};
  if (node->isExcluded())
    return node->isAFile() ? QStringLiteral("Remove this file from exclude") : QStringLiteral("Remove this folder from exclude");
  return node->isAFile() ? QStringLiteral("Exclude this file from backup") : QStringLiteral("Exclude this folder from backup");
}

// Checks again what the menu checked, as the state may have changed while the menu was open.
void FileSystemTreeView::triggerExclusion(const QModelIndex& index) {
  if (!exclusionActionEnabled() || exclusionActionText(index).isEmpty()) return;
  if (TreeViewNode* node = model_.nodeAt(index)) model_.tree().toggleExclusion(node);
}

namespace treeview_detail {

std::vector<std::string> droppedFiles(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

}  // namespace treeview_detail

void FileSystemTreeView::dragEnterEvent(QDragEnterEvent* event) {
  if (treeview_detail::droppedFiles(event->mimeData()).empty()) return event->ignore();
  event->acceptProposedAction();
}

// Replaces the item view's own handler, which would ask the model about the row under the pointer.
// Files are accepted anywhere on the view, because dropEvent passes on the paths and not the
// position.
void FileSystemTreeView::dragMoveEvent(QDragMoveEvent* event) {
  if (treeview_detail::droppedFiles(event->mimeData()).empty()) return event->ignore();
  event->acceptProposedAction();
}

void FileSystemTreeView::dropEvent(QDropEvent* event) {
  const auto paths = treeview_detail::droppedFiles(event->mimeData());
  if (paths.empty()) return event->ignore();
  event->acceptProposedAction();
  model_.tree().dropPaths(paths);
}

void FileSystemTreeView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
      // The current cell may lie in the size or date column, while the tick belongs to the name
      // column.
      model_.toggle(current.siblingAtColumn(TreeViewItemModel::kNameColumn));
      event->accept();
      return;
    }
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace velmor::app
