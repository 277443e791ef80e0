/*
 * Decides what the Restore tab's context menu shows, enables and does, without touching a menu.
 * The methods are static and keep no state, so each answer depends just on the arguments.
 * Visibility by mode and the enabled state per action are worked out separately, and the caller
 * has to combine the two for each item.
 */
#include "app/restore/RemoteContextMenu.h"

#include <algorithm>

namespace velmor::app {

namespace {

// An empty, non-numeric or out-of-range version makes stol throw and counts as 0, so such a node
// never reaches the two versions that the history item needs.
long versionOf(const RemoteTreeNode& node) {
  try {
    return std::stol(node.fileVersion);
  } catch (...) {
    return 0;
  }
}

}  // namespace

RemoteContextMenu::Visibility RemoteContextMenu::menuWillOpen(const RestoreTabState& state,
                                                              const RemoteTreeNode* clicked, bool shouldRecreateDB) {
  Visibility shown;
  if (state.mIsLocalDiskRestore) {
    shown.share = false;
    shown.rename = state.isDedup;
    shown.restoreVersions = false;
    shown.separator = false;
    shown.reIndex = true;
    shown.viewPreviousVersions = false;
    shown.recreateDB = false;
    return shown;
  }
  shown.recreateDB = shouldRecreateDB;
  shown.separator = true;
  shown.share = true;
  if (!state.isDedup) {
    // A path without a slash is top level: docs is, docs/a.txt is not. With no clicked row this is
    // false, so rename is shown even on the Unlimited plan. For dedup the field stays unset.
    const bool topLevel = clicked && clicked->fullPath.find('/') == std::string::npos;
    shown.rename = !(state.planType == "Unlimited" && topLevel);
  }
  shown.restoreVersionsInMenu = !state.isDedup;
  shown.reIndex = false;
  shown.viewPreviousVersions = true;
  return shown;
}

RemoteContextMenu::Validation RemoteContextMenu::validateMenuItem(Action action, const RestoreTabState& state,
                                                                  const RemoteTreeNode* clicked,
                                                                  bool backupOrRestoreActive) {
  // Without a real row just two actions can be enabled: re-indexing while no backup or restore
  // runs, and MachineIdChanged, which is disabled once a real row is clicked.
  if (!clicked || clicked->isPlaceholder) {
    if (action == Action::ReIndexLocalDisk) return {!backupOrRestoreActive, std::nullopt};
    return {action == Action::MachineIdChanged, std::nullopt};
  }
  const bool folder = !clicked->isAFile;
  switch (action) {
    case Action::GetFolderSize:
    case Action::SearchFile:
    case Action::RefreshRemoteView:
      return {folder, std::nullopt};
    case Action::ShowVersionHistory: {
      // Passing the same value as visible tells the caller to hide the item instead of greying it
      // out.
      const bool enabled = versionOf(*clicked) >= 2 && state.isZTSUser && !folder;
      return {enabled, enabled};
    }
    case Action::RestoreFolderVersion: {
      const bool enabled = folder && !state.mIsLocalDiskRestore;
      return {enabled, enabled};
    }
    case Action::RenameFile:
      return {state.isZTSUser, std::nullopt};
    case Action::ViewTrash:
      return {state.isZTSUser && folder, std::nullopt};
    case Action::ShareFileFromMenu:
      return {state.isDefaultKey, std::nullopt};
    case Action::ReIndexLocalDisk:
      return {!backupOrRestoreActive, std::nullopt};
    case Action::RecreateArchiveCleanupDB:
      return {true, std::nullopt};
    case Action::MachineIdChanged:
    case Action::Other:
      break;
  }
  return {false, std::nullopt};
}

std::string RemoteContextMenu::ordinal(long n) {
  // 11 to 13 take th despite their last digit, in every hundred: 112 leaves 12 and stays 112th,
  // while 121 leaves 21 and becomes 121st.
  const long lastTwo = n % 100;
  const char* suffix = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    switch (n % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return std::to_string(n) + suffix;
}

std::vector<RemoteContextMenu::OlderVersion> RemoteContextMenu::olderVersions() {
  std::vector<OlderVersion> versions;
  // The tag is one less than the ordinal: i = 0 gives 4th with tag 3, i = 6 gives 10th with tag 9.
  for (int i = 0; i <= 6; ++i) versions.push_back({ordinal(i + 4) + " Most Recent", i + 3});
  return versions;
}

std::string RemoteContextMenu::confirmation(const OlderVersion& version) {
  return "You have chosen '" + version.title + "' version to restore. \n\n Would you like to continue?";
}

RemoteContextMenu::RefreshStep RemoteContextMenu::refreshRemoteView(const RestoreTabState& state, bool driveMounted,
                                                                    bool reIndexing, int selectedSourceTag,
                                                                    const RemoteTreeNode* clicked) {
  // The order decides which answer wins: an ejected volume comes before a running re-index, and
  // both before a missing row. Source tag 0 may refresh during a re-index.
  if (state.mIsLocalDiskRestore && !driveMounted) return RefreshStep::VolumeEjected;
  if (reIndexing && selectedSourceTag != 0) return RefreshStep::ReIndexing;
  if (!clicked || clicked->isPlaceholder) return RefreshStep::NoRow;
  return clicked->isExpanded ? RefreshStep::Relist : RefreshStep::Expand;
}

void RemoteContextMenu::relistFolder(RemoteTree& tree, RemoteTreeNode& folder) {
  tree.forgetNodesBelow(folder.fullPath);
  tree.setPlaceholderChild(folder);
}

}  // namespace velmor::app
