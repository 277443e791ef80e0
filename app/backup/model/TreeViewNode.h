// One node of a checkbox tree: its name, its three-state mark, its children once a load was asked for, and
// the texts its columns show. The tree model owns every node through its path map and the children lists;
// a node does not keep its parent alive (a node whose parent is gone reads as one without parent). Main
// thread only, like the model.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::app {

class TreeViewNode;
using TreeNodePtr = std::shared_ptr<TreeViewNode>;
// Full path → node, every node the model created; it keeps the nodes alive.
using TreeNodeMap = std::map<std::string, TreeNodePtr, std::less<>>;

enum class TreeSortKey : int { kName = 0, kSize = 1, kVersion = 2, kDate = 3 };

class TreeViewNode : public std::enable_shared_from_this<TreeViewNode> {
 public:
  static constexpr std::int64_t kChecked = 1;
  static constexpr std::int64_t kUnchecked = 0;
  static constexpr std::int64_t kMixed = -1;

  // Creates the node (named by the path's last component when a parent is given, else by the whole path)
  // and registers it in the map under its full path, replacing an entry of that path.
  static TreeNodePtr create(std::string_view path, const TreeNodePtr& parent, std::int64_t checkBoxState,
                            bool isDir, std::string fileSize, std::string fileVersion,
                            std::string modificationDate, TreeNodeMap* mapTable);

  const std::string& relativePath() const { return relativePath_; }
  // The parent's full path with the name appended, or the name alone without a parent.
  std::string fullPath() const;
  TreeNodePtr parent() const { return parent_.lock(); }
  TreeNodePtr parentNode() const { return parent_.lock(); }
  void setParent(const TreeNodePtr& parent) { parent_ = parent; }
  void renameTreeNodeWithName(std::string_view name) { relativePath_ = std::string(name); }

  // The children list, created on the first request; every request marks the node loaded. A file has none.
  std::vector<TreeNodePtr>& children();
  // The children as they stand, without marking the node loaded (display and sorting read this).
  const std::vector<TreeNodePtr>& childNodes() const;
  // Replaces the contents of the list.
  void setChildren(std::vector<TreeNodePtr> children);
  void appendChild(TreeNodePtr child);
  // Takes the child out of the list; false when it is not there.
  bool removeChild(const TreeViewNode* child);
  // -1 for a file, else the number of children.
  std::int64_t numberOfChildren() const;
  // nullptr past the end.
  TreeViewNode* childAtIndex(std::size_t index) const;

  std::int64_t checkState() const { return mCheckState_; }
  std::int64_t mCheckState() const { return mCheckState_; }
  void setCheckBoxState(std::int64_t state) { mCheckState_ = state; }
  void setMCheckState(std::int64_t state) { mCheckState_ = state; }

  bool isAFile() const { return isAFile_; }
  // A load of the node's children was asked for.
  bool isExpanded() const { return isExpanded_; }
  void setIsExpanded(bool expanded) { isExpanded_ = expanded; }
  bool isHistorySet() const { return isHistorySet_; }
  void setIsHistorySet(bool history) { isHistorySet_ = history; }
  bool isExcluded() const { return isExcluded_; }
  void setIsExcluded(bool excluded) { isExcluded_ = excluded; }

  const std::string& fileSize() const { return fileSize_; }
  void setFileSize(std::string text) { fileSize_ = std::move(text); }
  const std::string& modificationDate() const { return modificationDate_; }
  void setModificationDate(std::string text) { modificationDate_ = std::move(text); }
  const std::string& fileVersion() const { return fileVersion_; }
  void setFileVersion(std::string text) { fileVersion_ = std::move(text); }
  std::int64_t mSize() const { return mSize_; }
  void setMSize(std::int64_t bytes) { mSize_ = bytes; }

  // A copy with the children list (the same children), name, date, parent, size text, kind and mark; the
  // version, the flags and the byte size are not carried.
  TreeNodePtr copy() const;

  // The column orders: negative, zero or positive as this node sorts before, with or after the other.
  int compareNameAscending(const TreeViewNode& other) const;
  int compareNameDescending(const TreeViewNode& other) const;
  int compareSizeAscending(const TreeViewNode& other) const;
  int compareSizeDescending(const TreeViewNode& other) const;
  int compareVersionAscending(const TreeViewNode& other) const;
  int compareVersionDescending(const TreeViewNode& other) const;
  int compareDateAscending(const TreeViewNode& other) const;
  int compareDateDescending(const TreeViewNode& other) const;
  int compare(const TreeViewNode& other, TreeSortKey key, bool ascending) const;

 private:
  TreeViewNode() = default;
  int compareName(const TreeViewNode& other, bool ascending) const;
  int compareDate(const TreeViewNode& other, bool ascending) const;

  std::string relativePath_;
  std::weak_ptr<TreeViewNode> parent_;
  std::optional<std::vector<TreeNodePtr>> children_;
  std::int64_t mCheckState_ = 0;
  bool isAFile_ = false;
  bool isExpanded_ = false;
  bool isHistorySet_ = false;
  bool isExcluded_ = false;
  std::string fileSize_;
  std::string modificationDate_;
  std::string fileVersion_;
  std::int64_t mSize_ = 0;
};

}  // namespace velmor::app
