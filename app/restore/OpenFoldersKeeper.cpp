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
  });
}

}  // namespace velmor::app
