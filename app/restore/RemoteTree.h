// The Restore tab's tree: the root, the nodes by full path, the checked items and the selected paths kept
// for items not in the tree (a restored selection whose folder was never listed). It holds the click rule of
// the check boxes and the sorting of the columns. Main thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/restore/RemoteTreeNode.h"

namespace velmor::app {

class RemoteTree {
 public:
  // The columns the tree sorts by.
  enum class SortKey { Name = 0, Size = 1, Version = 2, Date = 3 };

  static constexpr const char* kPlaceholderMessage = "Loading...";

  // Makes a new root (state -1, the empty path) holding only a placeholder row; the old tree goes.
  void setRootNodeWithPath(const std::string& path = {});
  RemoteTreeNode* root() const { return root_.get(); }
  // Removes every node and the root.
  void clearAllNodes();

  // The node of a full path; nullptr when the tree does not know it.
  RemoteTreeNode* nodeForPath(const std::string& fullPath) const;
  // Makes a node under parent (registered under its full path); it is not yet among the parent's children.
  std::unique_ptr<RemoteTreeNode> makeNode(RemoteTreeNode& parent, const std::string& fullPath) const;
  // Replaces a folder's children (the old ones leave the path table) and registers the new ones.
  void setChildren(RemoteTreeNode& folder, std::vector<std::unique_ptr<RemoteTreeNode>> children);
  // Gives a folder the placeholder row as its only child.
  void setPlaceholderChild(RemoteTreeNode& folder);
  // Forgets every node below a folder (the folder's path and "/"); the checked ones stay selected as paths.
  void forgetNodesBelow(const std::string& folderPath);
  // A deleted item: its node and everything below it leave the tree, and the item and the paths below it
  // leave the kept selection. False when the tree held neither.
  bool deleteNodeFromTreeWithPath(const std::string& fullPath);
  // A renamed item: its node takes the new name and it and every node below it their new paths; the kept
  // selection below the old path follows. newPath is the item's new full path; only its last component
  // counts, the item keeps its folder. Answers the new full path, empty when the tree holds no such node.
  std::string renameNodeWithPath(const std::string& oldPath, const std::string& newPath);

  // The selected paths kept outside the nodes.
  std::set<std::string>& mBackupSet() { return backupSet_; }
  const std::set<std::string>& mBackupSet() const { return backupSet_; }
  // The topmost checked items, then the kept paths not already among them.
  std::vector<std::string> getBackupSet() const;
  // The topmost checked nodes in the tree's order (a partly checked folder is not one, its checked children
  // are); the placeholder never.
  std::vector<const RemoteTreeNode*> getAllSelectedNode() const;

  // Takes items out of the selection: a checked node is unchecked by the click rule, a kept path (and the
  // kept paths below it) is forgotten. Paths as getBackupSet gives them.
  void removeNodesWithPathArray(const std::vector<std::string>& paths);
  // Every node unchecked and the kept selection emptied.
  void removeAllNode();

  // The click on a node's check box: the node's new mark, its loaded descendants and its ancestors.
  void toggleCheckboxStateforNode(RemoteTreeNode& node);

  // Sorts a list of siblings by a column; folders keep their places for the size, version and date columns,
  // as do files whose date cannot be read.
  static void sortArray(std::vector<std::unique_ptr<RemoteTreeNode>>& nodes, bool ascending, SortKey key);
  void sortNodeRecursively(RemoteTreeNode& node, bool ascending, SortKey key);
  // The sort column of a descriptor key ("fileName", "fileSize", "fileVersion", "modificationDate"); Name
  // for any other key.
  static SortKey sortKeyForDescriptor(const std::string& key);

  std::size_t nodeCount() const { return mapTable_.size(); }

 private:
  void registerSubtree(RemoteTreeNode& node);
  void unregisterSubtree(const RemoteTreeNode& node);
  static void pushDown(RemoteTreeNode& node);

  std::unique_ptr<RemoteTreeNode> root_;
  std::map<std::string, RemoteTreeNode*> mapTable_;
  std::set<std::string> backupSet_;
};

}  // namespace velmor::app
