/*
 * Builds a fresh menu on each call by joining two answers of RemoteContextMenu: what the mode
 * shows and what the clicked row allows. Either can hide an item, and an item that passes both is
 * added enabled or greyed. Nothing is kept between calls; a choice travels only through the chosen
 * callback.
 */
#include "app/restore/RemoteContextMenuWidget.h"

#include "app/restore/VersionViewController.h"

namespace velmor::app {

std::unique_ptr<QMenu> RemoteContextMenuWidget::build(const RestoreTabState& state, const RemoteTreeNode* clicked,
                                                      bool backupOrRestoreActive, bool shouldRecreateDB, Chosen chosen,
                                                      QWidget* parent) {
  using Action = RemoteContextMenu::Action;
  // A given parent also owns the menu as a Qt child, so the returned pointer must be released
  // before that parent is destroyed.
  auto menu = std::make_unique<QMenu>(parent);
  const auto shown = RemoteContextMenu::menuWillOpen(state, clicked, shouldRecreateDB);
  // Unset visibility counts as shown. The default tag of -1 marks an action that is not a version.
  auto add = [&](QMenu& into, const char* title, Action action, std::optional<bool> visible, int tag = -1) {
    const auto validation = RemoteContextMenu::validateMenuItem(action, state, clicked, backupOrRestoreActive);
    if (visible && !*visible) return;
    if (validation.visible && !*validation.visible) return;
    QAction* item = into.addAction(QObject::tr(title));
    item->setEnabled(validation.enabled);
    // Captured by value, since the action can fire long after build has returned.
    QObject::connect(item, &QAction::triggered, [chosen, action, tag] {
      if (chosen) chosen(action, tag);
    });
  };
  add(*menu, "Refresh", Action::RefreshRemoteView, std::nullopt);
  add(*menu, "Get Folder Size", Action::GetFolderSize, std::nullopt);
  add(*menu, "Search", Action::SearchFile, std::nullopt);
  add(*menu, "View Previous Versions", Action::ShowVersionHistory, shown.viewPreviousVersions);
  // Each mode sets just one of these two flags; the unset one counts as true, so a single false
  // drops the sub-menu.
  const bool versionsInMenu = shown.restoreVersionsInMenu.value_or(true) && shown.restoreVersions.value_or(true);
  const auto folderVersion =
      RemoteContextMenu::validateMenuItem(Action::RestoreFolderVersion, state, clicked, backupOrRestoreActive);
  if (versionsInMenu && folderVersion.enabled) {
    QMenu* versions = menu->addMenu(QObject::tr("Restore Versions"));
    // Tags 0 to 2 go to the entries added directly; those under the older ones continue with 3 to
    // 9, so the tag alone tells the version.
    for (int n = 0; n < 3; ++n) {
      add(*versions, VersionViewController::folderVersionTitle(n).c_str(), Action::RestoreFolderVersion, std::nullopt, n);
    }
    QMenu* more = versions->addMenu(QObject::tr(RemoteContextMenu::kMoreTitle));
    for (const auto& older : RemoteContextMenu::olderVersions()) {
      add(*more, older.title.c_str(), Action::RestoreFolderVersion, std::nullopt, older.tag);
    }
  }
  add(*menu, "Rename", Action::RenameFile, shown.rename);
  add(*menu, "View Trash", Action::ViewTrash, std::nullopt);
  if (shown.separator.value_or(true)) menu->addSeparator();
  add(*menu, "Share", Action::ShareFileFromMenu, shown.share);
  add(*menu, "Re-index", Action::ReIndexLocalDisk, shown.reIndex);
  add(*menu, "Recreate Database", Action::RecreateArchiveCleanupDB, shown.recreateDB);
  return menu;
}

}  // namespace velmor::app
