// The model behind every checkbox tree: one node per loaded path with its three-state mark, the stored
// paths (chosen paths no loaded node carries yet), the history set, the rules that keep parents and
// children consistent when one mark changes, and the selection the owner saves. The owner loads children
// into it, shows it and persists the selection; it hears from the model through TreeViewControllerProtocol.
// The local disk tree's owner also hands over the forms of its paths, which turn on the home-folder rules
// and the masked selection. Main thread only; no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/backup/model/LocalTreeForms.h"
#include "app/backup/model/TreeViewControllerProtocol.h"
#include "app/backup/model/TreeViewNode.h"

namespace velmor::app {

class TreeViewController {
 public:
  using PathSet = std::set<std::string, std::less<>>;
  struct SortDescriptor {
    std::string key;  // "fileName", "fileSize", "fileVersion" or "modificationDate"
    bool ascending = true;
  };
  // The placeholder's usual text; its key never counts as a chosen path.
  static constexpr std::string_view kLoadingMessage = "Loading...";

  TreeViewController() = default;

  // The owner, not owned: it outlives the model or clears itself first.
  void setDelegate(TreeViewControllerProtocol* delegate) { delegate_ = delegate; }
  TreeViewControllerProtocol* delegate() const { return delegate_; }
  // Set by the local disk tree's owner only.
  void setLocalTree(std::optional<LocalTreeForms> forms) { local_ = std::move(forms); }
  const std::optional<LocalTreeForms>& localTree() const { return local_; }

  void setRootNodeWithPath(std::string_view path);
  void setDummyNodeWithMessage(std::string_view text);
  const TreeNodePtr& mRootItem() const { return root_; }
  const TreeNodePtr& mDummyNode() const { return dummy_; }
  const TreeNodeMap& mMapTable() const { return map_; }
  TreeNodeMap& mMapTable() { return map_; }
  // The node of a full path; nullptr when there is none.
  TreeViewNode* nodeForPath(std::string_view path) const;

  // Adds a path to the selection, creating its node below a loaded parent.
  void addNodeWithPath(std::string_view path, std::int64_t checkBoxState, bool isDir, std::string fileSize,
                       std::string fileVersion, std::string modificationDate);
  void additemToBackupSet(std::string_view path) { stored_.emplace(path); }

  // The click on a node's check box.
  void toggleCheckboxStateforNode(TreeViewNode* node);
  // Gives a checked or unchecked node's mark to every loaded descendant.
  void updateChildNode(TreeViewNode* node);
  void updateDummyNodeChild(TreeViewNode* node) { updateChildNode(node); }

  // Take paths out of the selection.
  void removeNodeWithPath(std::string_view path);
  void removeNodesWithPathArray(const std::vector<std::string>& paths);
  // Takes a path's node out of the tree (after a remote delete or rename); a parent left without children
  // goes too.
  void deleteNodeFromTreeWithPath(std::string_view path);
  // Every mark cleared and the stored paths dropped; the nodes stay.
  void removeAllNode();
  // The tree emptied; no root afterwards.
  void clearAllNodes();
  void saveWithReload(bool reload);

  // The selection: the topmost checked nodes' paths with the stored paths; the same as real paths; the
  // topmost checked nodes themselves (nullopt when none).
  PathSet getBackupSet() const;
  PathSet getMaskedBackupSet() const;
  std::optional<std::vector<TreeViewNode*>> getAllSelectedNode() const;

  const PathSet& getHistorySet() const { return history_; }
  void setHistorySet(PathSet set) { history_ = std::move(set); }
  void setBackupSet(PathSet set) { stored_ = std::move(set); }
  const PathSet& mBackupSet() const { return stored_; }
  void setMBackupSet(PathSet set) { stored_ = std::move(set); }
  // The stored paths for the owner that turns them into nodes as their folders are read.
  PathSet& storedPaths() { return stored_; }

  // Sorting of a node's loaded subtree by a column.
  void sortNodeRecursively(TreeViewNode* node, const std::vector<SortDescriptor>& descriptors);
  void sortNodeRecursively(TreeViewNode* node, bool ascendingOrder, TreeSortKey key);
  // A sorted copy of the nodes.
  static std::vector<TreeNodePtr> sortArray(const std::vector<TreeNodePtr>& array, bool ascendingOrder,
                                            TreeSortKey key);
  TreeSortKey sortKey() const { return sortKey_; }
  void setSortKey(TreeSortKey key) { sortKey_ = key; }

 private:
  // The click rule; the path-array removal runs it with its own differences.
  void toggle(TreeViewNode* node, bool forPathArray);
  void walkUpChecking(TreeViewNode* start);
  bool homeMayBecomeChecked(const TreeViewNode& node) const;
  bool homeKeepsMarkOnUncheck(const TreeViewNode& node) const;
  bool isHomeFolder(const TreeViewNode& node) const;
  void markUpward(TreeViewNode* node);
  void removeStoredBeneath(std::string_view path);
  bool hasStoredBeneath(std::string_view path) const;
  void takeHistoryBeneath(std::string_view path);
  // The stored path leaves the set and the mixed marks no other stored path justifies are cleared.
  void removeStoredPath(const std::string& path);
  // The nearest ancestor path (not the path) that has a node; nullptr when the search reaches "" or "/".
  TreeViewNode* nearestNodeAbove(std::string_view path) const;
  void eraseSubtreeKeys(const std::string& path);
  std::string volumesRootPath() const;
  // Topmost checked nodes with their keys.
  std::vector<std::pair<std::string, TreeViewNode*>> topmostChecked() const;
  void reload() {
    if (delegate_) delegate_->reloadData();
  }

  TreeViewControllerProtocol* delegate_ = nullptr;
  std::optional<LocalTreeForms> local_;
  TreeNodePtr root_;
  TreeNodePtr dummy_;
  TreeNodeMap map_;
  PathSet stored_;
  PathSet history_;
  TreeSortKey sortKey_ = TreeSortKey::kName;
};

}  // namespace velmor::app
