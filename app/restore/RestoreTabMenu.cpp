/*
 * Opens a context menu for the row under a right click and hands the picked action to the matching
 * method of the tab. The click is kept as a path, not as a node pointer, so the action's callback
 * looks the node up afresh before it uses it. The folder-version restore is the exception in
 * timing: it is queued to the event loop and looks the node up once more when it runs.
 */
#include "app/restore/RestoreTabMenu.h"

#include <optional>
#include <string>

#include "app/restore/RemoteContextMenuWidget.h"
#include "app/restore/RestoreTab.h"

namespace velmor::app {

void RestoreTabMenu::attach(RestoreTab& tab) {
  // Rename opens the clicked row's name cell.
  QTreeView* outline = tab.widget().mOutlineView();
  outline->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(outline, &QTreeView::customContextMenuRequested, &tab, [&tab, outline](const QPoint& at) {
    // A click that hits no node leaves clickedPath empty, and the actions then work with a null
    // node and an invalid index.
    const RemoteTreeNode* node = tab.widget().model().nodeForIndex(outline->indexAt(at));
    // The clicked row is found again by its item's path when an action runs: a listing that answers while
    // the menu is open builds the rows again.
    const std::optional<std::string> clickedPath = node ? std::optional<std::string>(node->fullPath) : std::nullopt;
    auto menu = RemoteContextMenuWidget::build(
        tab.state(), node, tab.backupOrRestoreIsActive(), tab.shouldRecreateDB(),
        [&tab, clickedPath](RemoteContextMenu::Action action, int tag) {
          using Action = RemoteContextMenu::Action;
          // Also null when the path has left the tree since the click, hence the fallback to an
          // invalid index below.
          const RemoteTreeNode* chosen = clickedPath ? tab.tree().nodeForPath(*clickedPath) : nullptr;
          const QModelIndex clicked = chosen ? tab.widget().model().indexForNode(chosen) : QModelIndex();
          switch (action) {
            case Action::RenameFile: tab.RenameFile(clicked); break;
            case Action::ShareFileFromMenu: tab.shareFileFromMenu(chosen); break;
            case Action::GetFolderSize: tab.getFolderSize(chosen); break;
            case Action::ReIndexLocalDisk: tab.reIndexLocalDisk(); break;
            case Action::RecreateArchiveCleanupDB: tab.RecreateArchiveCleanupDB(); break;
            case Action::RefreshRemoteView: tab.RefreshRemoteView(clicked); break;
            case Action::SearchFile: tab.searchFile(chosen); break;
            case Action::ViewTrash: tab.viewTrash(chosen); break;
            case Action::ShowVersionHistory:
              // A folder, or a row that has gone, has no history to show, so the action does
              // nothing.
              if (chosen && chosen->isAFile) tab.showVersionHistory(chosen->fullPath);
              break;
            case Action::RestoreFolderVersion:
              // Asked and started once the menu has closed.
              QMetaObject::invokeMethod(
                  &tab,
                  [&tab, clickedPath, tag] {
                    // The tag travels by value and the node is resolved here, because the tree may
                    // change between queueing and running. With the tab as context object, Qt
                    // drops the call if the tab is destroyed first.
                    tab.restoreFolderVersion(clickedPath ? tab.tree().nodeForPath(*clickedPath) : nullptr, tag);
                  },
                  Qt::QueuedConnection);
              break;
            default: break;
          }
        },
        outline);
    // The click position is in viewport coordinates, so it is mapped through the viewport and not
    // the view, whose header would shift it.
    if (menu) menu->exec(outline->viewport()->mapToGlobal(at));
  });
}

}  // namespace velmor::app
