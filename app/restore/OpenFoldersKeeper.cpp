#include "app/restore/OpenFoldersKeeper.h"

#include <QSignalBlocker>
#include <utility>

namespace velmor::app {

OpenFoldersKeeper::OpenFoldersKeeper(QTreeView& outline, RemoteTreeModel& model, RemoteTree& tree)
    : QObject(&outline), outline_(outline), model_(model), tree_(tree) {
  connect(&outline_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (const RemoteTreeNode* node = model_.nodeForIndex(index); node && !node->isAFile && !node->fullPath.empty())
      openFolders_.insert(node->fullPath);
  });
  connect(&outline_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (const RemoteTreeNode* node = model_.nodeForIndex(index)) openFolders_.erase(node->fullPath);
  });
  // Remembered as the person moves, by path: at a reset the nodes behind the old indexes may be gone.
  connect(outline_.selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) {
            const RemoteTreeNode* node = index.isValid() ? model_.nodeForIndex(index) : nullptr;
            if (node && !node->isPlaceholder) current_ = node->fullPath;
          });
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
    // Parents come before their folders in the set's order, so each opens inside an open one. They were
    // asked for when first opened: opening them again asks for nothing.
    const std::set<std::string> open = std::exchange(openFolders_, {});
    const QSignalBlocker quiet(&outline_);
    for (const auto& path : open) {
      const RemoteTreeNode* node = tree_.nodeForPath(path);
      if (!node || node->isAFile) continue;
      openFolders_.insert(path);
      outline_.expand(model_.indexForNode(node));
    }
    const RemoteTreeNode* node = current_ ? tree_.nodeForPath(*current_) : nullptr;
    if (!node) return;
    // The same row again, not a newly chosen one: nothing that follows the choice of a row (a file's
    // versions listed) runs again.
    const QModelIndex index = model_.indexForNode(node).siblingAtColumn(RemoteTreeModel::NameColumn);
    {
      const QSignalBlocker same(outline_.selectionModel());
      outline_.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    }
    outline_.viewport()->update();
  });
}

}  // namespace velmor::app
