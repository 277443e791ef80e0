// The decisions of the Restore tab's context menu: which items show for the source mode and the account,
// which actions are enabled for the clicked item, the "More ..." sub-menu of older folder versions, and the
// menu's "Refresh" of one folder. Plain tables; the view applies them to its menu. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/restore/RemoteTree.h"
#include "app/restore/RestoreTabState.h"

namespace velmor::app {

class RemoteContextMenu {
 public:
  enum class Action {
    GetFolderSize,
    ShowVersionHistory,
    RestoreFolderVersion,
    RenameFile,
    SearchFile,
    RefreshRemoteView,
    ViewTrash,
    ShareFileFromMenu,
    ReIndexLocalDisk,
    RecreateArchiveCleanupDB,
    MachineIdChanged,
    Other,
  };
  // What menuWillOpen sets; an item left unset keeps how it was.
  struct Visibility {
    std::optional<bool> share, rename, restoreVersions, separator, reIndex, viewPreviousVersions, recreateDB;
    std::optional<bool> restoreVersionsInMenu;  // the restore-versions item is taken out of or put back in
  };
  struct Validation {
    bool enabled = false;
    std::optional<bool> visible;  // set for the items that show only while enabled
  };
  // One entry of the "More ..." sub-menu.
  struct OlderVersion {
    std::string title;
    int tag = 0;  // the version restore's menu tag
  };
  // What the menu's "Refresh" does.
  enum class RefreshStep { VolumeEjected, ReIndexing, NoRow, Expand, Relist };

  static constexpr const char* kMoreTitle = "More ...";
  static constexpr const char* kVolumeEjected = "Unable to proceed as destination volume ejected.";
  static constexpr const char* kReIndexing = "Unable to proceed as database re-indexing is underway.";

  // clicked: the node of the clicked row, or nullptr.
  static Visibility menuWillOpen(const RestoreTabState& state, const RemoteTreeNode* clicked, bool shouldRecreateDB);
  static Validation validateMenuItem(Action action, const RestoreTabState& state, const RemoteTreeNode* clicked,
                                     bool backupOrRestoreActive);

  // "4th Most Recent" ... "10th Most Recent", tags 3 ... 9.
  static std::vector<OlderVersion> olderVersions();
  // "1st", "2nd", "3rd", "4th", ..., "11th", "21st", ...
  static std::string ordinal(long n);
  // The question asked before an older version is restored.
  static std::string confirmation(const OlderVersion& version);

  static RefreshStep refreshRemoteView(const RestoreTabState& state, bool driveMounted, bool reIndexing,
                                       int selectedSourceTag, const RemoteTreeNode* clicked);
  // Empties an expanded folder for its listing again: its children become the placeholder row and the
  // nodes below it leave the tree, the checked ones staying selected. "*" and "?" in names are plain text.
  static void relistFolder(RemoteTree& tree, RemoteTreeNode& folder);
};

}  // namespace velmor::app
