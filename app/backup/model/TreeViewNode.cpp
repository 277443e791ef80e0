/*
 * Builds tree nodes, works out their paths, edits their child lists and orders them by column. A
 * node stores just its own name and a weak link to its parent, so full paths are put together by
 * walking upward, while child lists and the path map hold the owning pointers. Creating a node
 * registers it in the map but doesn't add it to the parent's list; that is a separate append. The
 * comparisons read the stored fields and change nothing.
 */
#include "app/backup/model/TreeViewNode.h"

#include <exception>

#include "app/backup/model/EntryComparisons.h"
#include "common/apphelpers/DKLogger.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {

namespace {

// Snapshot folders of a local destination sort before everything else.
constexpr std::string_view kSnapshotPrefix = "BackUp_nightly";

// One shared empty list lets a const read return a reference that stays valid without creating a
// list in the node.
const std::vector<TreeNodePtr>& noChildren() {
  static const std::vector<TreeNodePtr> kNone;
  return kNone;
}

}  // namespace

// With a parent at "/Users/a", the path "/Users/a/Docs" leaves just "Docs" as the name. Without a
// map the returned pointer is the node's sole owner.
TreeNodePtr TreeViewNode::create(std::string_view path, const TreeNodePtr& parent, std::int64_t checkBoxState,
                                 bool isDir, std::string fileSize, std::string fileVersion,
                                 std::string modificationDate, TreeNodeMap* mapTable) {
  TreeNodePtr node(new TreeViewNode());
  node->relativePath_ = parent ? platform::Paths::lastComponent(path) : std::string(path);
  node->parent_ = parent;
  node->mCheckState_ = checkBoxState;
  node->isAFile_ = !isDir;
  node->fileSize_ = std::move(fileSize);
  node->fileVersion_ = std::move(fileVersion);
  node->modificationDate_ = std::move(modificationDate);
  // Name and parent must be set by now, because the key is rebuilt from them rather than taken
  // from the path argument.
  if (mapTable) {
    // A failed insertion is logged and the node is still returned, but the map then doesn't hold
    // it.
    try {
      (*mapTable)[node->fullPath()] = node;
    } catch (const std::exception& error) {
      DKLogger::logAppInterfaceTrace(
          platform::format("Exception in TreeviewNode init is : %@   \nDictionary mapTable : %@  ",
                           error.what(), std::to_string(mapTable->size()) + " nodes"));
    }
  }
  return node;
}

// Recomputed up the parent chain on each call, so renaming a folder changes its descendants' paths
// at once; map keys are plain strings and keep the old path.
std::string TreeViewNode::fullPath() const {
  const TreeNodePtr parent = parent_.lock();
  if (!parent) return relativePath_;
  return platform::Paths::join(parent->fullPath(), relativePath_);
}

std::vector<TreeNodePtr>& TreeViewNode::children() {
  if (!children_) children_.emplace();  // a file's list stays empty: its leaf marker
  isExpanded_ = true;
  return *children_;
}

const std::vector<TreeNodePtr>& TreeViewNode::childNodes() const {
  return children_ ? *children_ : noChildren();
}

// Unlike children(), this leaves the expanded flag alone, as does appendChild.
void TreeViewNode::setChildren(std::vector<TreeNodePtr> children) {
  if (!children_) children_.emplace();
  *children_ = std::move(children);
}

void TreeViewNode::appendChild(TreeNodePtr child) {
  if (!children_) children_.emplace();
  children_->push_back(std::move(child));
}

// Matches by identity, not by name. The child keeps its parent link, and its map entry is
// untouched.
bool TreeViewNode::removeChild(const TreeViewNode* child) {
  if (!children_) return false;
  for (auto it = children_->begin(); it != children_->end(); ++it) {
    if (it->get() == child) {
      children_->erase(it);
      return true;
    }
  }
  return false;
}

std::int64_t TreeViewNode::numberOfChildren() const {
  if (isAFile_) return -1;
  return static_cast<std::int64_t>(childNodes().size());
}

TreeViewNode* TreeViewNode::childAtIndex(std::size_t index) const {
  const auto& list = childNodes();
  return index < list.size() ? list[index].get() : nullptr;
}

// The children still name the original as their parent, so their full paths run through it. The
// copy isn't entered in any map.
TreeNodePtr TreeViewNode::copy() const {
  TreeNodePtr node(new TreeViewNode());
  node->children_ = children_;
  node->relativePath_ = relativePath_;
  node->modificationDate_ = modificationDate_;
  node->parent_ = parent_;
  node->fileSize_ = fileSize_;
  node->isAFile_ = isAFile_;
  node->mCheckState_ = mCheckState_;
  return node;
}

// The direction affects just the last step: snapshot names stay first and folders stay ahead of
// files in descending order too.
int TreeViewNode::compareName(const TreeViewNode& other, bool ascending) const {
  const bool mineSnapshot = relativePath_.starts_with(kSnapshotPrefix);
  const bool otherSnapshot = other.relativePath_.starts_with(kSnapshotPrefix);
  // Snapshot names hold their dates: always oldest first.
  if (mineSnapshot && otherSnapshot)
    return EntryComparisons::compareValues(relativePath_, other.relativePath_);
  if (mineSnapshot != otherSnapshot) return mineSnapshot ? -1 : 1;
  if (isAFile_ != other.isAFile_) return isAFile_ ? 1 : -1;
  const int order = EntryComparisons::compareCaseInsensitive(fullPath(), other.fullPath());
  return ascending ? order : -order;
}

int TreeViewNode::compareNameAscending(const TreeViewNode& other) const { return compareName(other, true); }
int TreeViewNode::compareNameDescending(const TreeViewNode& other) const { return compareName(other, false); }

int TreeViewNode::compareSizeAscending(const TreeViewNode& other) const {
  if (!isAFile_ || !other.isAFile_) return 0;
  // Compares the byte count, not the displayed size text; it is 0 until setMSize is called.
  return EntryComparisons::compareValues(mSize_, other.mSize_);
}
int TreeViewNode::compareSizeDescending(const TreeViewNode& other) const {
  return -compareSizeAscending(other);
}

int TreeViewNode::compareVersionAscending(const TreeViewNode& other) const {
  if (!isAFile_ || !other.isAFile_) return 0;
  return EntryComparisons::compareValues(EntryComparisons::leadingInteger(fileVersion_),
                                         EntryComparisons::leadingInteger(other.fileVersion_));
}
int TreeViewNode::compareVersionDescending(const TreeViewNode& other) const {
  return -compareVersionAscending(other);
}

int TreeViewNode::compareDate(const TreeViewNode& other, bool ascending) const {
  if (isAFile_ != other.isAFile_) return 0;
  const int order = EntryComparisons::compareDateTexts(modificationDate_, other.modificationDate_);
  return ascending ? order : -order;
}
int TreeViewNode::compareDateAscending(const TreeViewNode& other) const { return compareDate(other, true); }
int TreeViewNode::compareDateDescending(const TreeViewNode& other) const { return compareDate(other, false); }

int TreeViewNode::compare(const TreeViewNode& other, TreeSortKey key, bool ascending) const {
  switch (key) {
    case TreeSortKey::kName:
      return compareName(other, ascending);
    case TreeSortKey::kSize:
      return ascending ? compareSizeAscending(other) : compareSizeDescending(other);
    case TreeSortKey::kVersion:
      return ascending ? compareVersionAscending(other) : compareVersionDescending(other);
    case TreeSortKey::kDate:
      return compareDate(other, ascending);
  }
  // Reached just for a key value outside the enumerators, which makes the two nodes tie.
  return 0;
}

}  // namespace velmor::app
