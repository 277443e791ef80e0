// The Restore tab's context menu as a Qt menu: the items the mode shows, each enabled as the tables of
// RemoteContextMenu say for the clicked item, and the folder versions with the "More ..." sub-menu of older
// ones. A chosen item is reported with its action and, for a version, its tag. Only from the GUI thread.
#pragma once

#include <QMenu>
#include <functional>
#include <memory>

#include "app/restore/RemoteContextMenu.h"

namespace velmor::app {

class RemoteContextMenuWidget {
 public:
  using Chosen = std::function<void(RemoteContextMenu::Action action, int versionTag)>;

  static std::unique_ptr<QMenu> build(const RestoreTabState& state, const RemoteTreeNode* clicked,
                                      bool backupOrRestoreActive, bool shouldRecreateDB, Chosen chosen,
                                      QWidget* parent = nullptr);
};

}  // namespace velmor::app
