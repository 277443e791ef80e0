/*
 * Keeps a tree of nodes in which each folder owns its children, a table of raw pointers into it by
 * full path, and a set of selected paths that need no node. The table must follow the tree:
 * entries leave before their nodes are freed, and a rename moves them to new keys. Marks are 1 for
 * checked, 0 for unchecked and -1 for partly checked; a click carries them down to the loaded
 * descendants and up through the ancestors. The selection handed out joins the topmost checked
 * nodes with the kept paths.
 */
#include "app/restore/RemoteTree.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "app/restore/RemotePathRules.h"

namespace velmor::app {

namespace {

using remotepath::isBelow;
using remotepath::lastComponent;
using remotepath::lowered;

// The placeholder row is passed over because its mark only mirrors its folder and says nothing
// about a real item.
bool anyChildIs(const RemoteTreeNode& node, int a, int b) {
  return std::any_of(node.children.begin(), node.children.end(), [&](const auto& child) {
    return !child->isPlaceholder && (child->checkState == a || child->checkState == b);
  });
}

bool isNightly(const RemoteTreeNode& node) { return node.relativePath.rfind("BackUp_nightly", 0) == 0; }

// "MM/dd/yyyy HH:mm:ss" as "yyyyMMddHHmmss", which orders as the dates do; nullopt when it cannot be read.
std::optional<std::string> sortableDate(const std::string& text) {
  // Only digits and separators are matched against the shape. "03/09/2024 08:05:01" becomes
  // "20240309080501".
  if (text.size() != 19) return std::nullopt;
  static const std::string shape = "00/00/0000 00:00:00";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if ((shape[i] == '0') != digit || (!digit && text[i] != shape[i])) return std::nullopt;
  }
  return text.substr(6, 4) + text.substr(0, 2) + text.substr(3, 2) + text.substr(11, 2) + text.substr(14, 2) +
         text.substr(17, 2);
}

// Leading digits count, so "12b" gives 12; text without a number, or one too large for long long,
// gives 0.
long long versionNumber(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

void RemoteTree::setRootNodeWithPath(const std::string& path) {
  clearAllNodes();
  root_ = std::make_unique<RemoteTreeNode>();
  root_->fullPath = path;
  root_->relativePath = path;
  root_->checkState = -1;
  setPlaceholderChild(*root_);
}

void RemoteTree::clearAllNodes() {
  // The table goes first, as its pointers lead into the nodes the reset frees. The kept selection
  // stays.
  mapTable_.clear();
  root_.reset();
}

RemoteTreeNode* RemoteTree::nodeForPath(const std::string& fullPath) const {
  // The root is not entered in the table, so it is compared on its own.
  if (root_ && fullPath == root_->fullPath) return root_.get();
  const auto it = mapTable_.find(fullPath);
  return it == mapTable_.end() ? nullptr : it->second;
}

// The caller owns the node, and the table does not know it until setChildren takes it over.
std::unique_ptr<RemoteTreeNode> RemoteTree::makeNode(RemoteTreeNode& parent, const std::string& fullPath) const {
  auto node = std::make_unique<RemoteTreeNode>();
  node->fullPath = fullPath;
  node->relativePath = lastComponent(fullPath);
  node->parent = &parent;
  return node;
}

void RemoteTree::setChildren(RemoteTreeNode& folder, std::vector<std::unique_ptr<RemoteTreeNode>> children) {
  // The old children leave the table while they still exist; the assignment below frees them, and
  // pointers to them end there.
  for (const auto& old : folder.children) unregisterSubtree(*old);
  folder.children = std::move(children);
  for (auto& child : folder.children) {
    child->parent = &folder;
    registerSubtree(*child);
  }
}

void RemoteTree::setPlaceholderChild(RemoteTreeNode& folder) {
  auto placeholder = std::make_unique<RemoteTreeNode>();
  placeholder->relativePath = kPlaceholderMessage;
  placeholder->isPlaceholder = true;
  placeholder->isAFile = true;
  // A row without children cannot be partly checked, so -1 becomes 0; the marks 0 and 1 are passed
  // on.
  placeholder->checkState = folder.checkState == -1 ? 0 : folder.checkState;
  std::vector<std::unique_ptr<RemoteTreeNode>> only;
  only.push_back(std::move(placeholder));
  setChildren(folder, std::move(only));
  folder.isExpanded = false;
}

void RemoteTree::forgetNodesBelow(const std::string& folderPath) {
  for (auto it = mapTable_.begin(); it != mapTable_.end();) {
    if (isBelow(it->first, folderPath)) {
      // Only table entries go here; the nodes stay with their parents. When those are replaced
      // later, unregisterSubtree finds no entry for them and passes on.
      if (it->second->checkState == 1) backupSet_.insert(it->first);
      it = mapTable_.erase(it);
    } else {
      ++it;
    }
  }
}

bool RemoteTree::deleteNodeFromTreeWithPath(const std::string& fullPath) {
  bool found = false;
  for (auto it = backupSet_.begin(); it != backupSet_.end();) {
    if (remotepath::isSameOrBelow(*it, fullPath)) {
      it = backupSet_.erase(it);
      found = true;
    } else {
      ++it;
    }
  }
  // An empty path could match a root whose path is empty, so it is not looked up. A root found by
  // another path has no parent and stays too.
  RemoteTreeNode* node = fullPath.empty() ? nullptr : nodeForPath(fullPath);
  if (!node || !node->parent) return found;
  RemoteTreeNode& parent = *node->parent;
  unregisterSubtree(*node);
  auto& siblings = parent.children;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const auto& child) { return child.get() == node; }),
                 siblings.end());
  // The folders above take their marks from what is left in them: a partly checked folder whose checked
  // items went is unchecked.
  for (RemoteTreeNode* above = &parent; above && above != root_.get(); above = above->parent) {
    bool anyChecked = false, anyOther = false;
    for (const auto& child : above->children) {
      if (child->isPlaceholder) continue;
      (child->checkState == 1 ? anyChecked : anyOther) = true;
      // A partly checked child sets both flags, which makes its folder partly checked. With
      // children 1 and 0, deleting the checked one leaves only 0, and the folder turns from -1 to
      // 0.
      if (child->checkState == -1) anyChecked = true;
    }
    if (!anyChecked && !anyOther) {
      // A folder left empty keeps a 1 or 0, but cannot stay partly checked with nothing in it.
      if (above->checkState == -1) above->checkState = 0;
      continue;
    }
    above->checkState = anyChecked && !anyOther ? 1 : anyChecked ? -1 : 0;
  }
  return true;
}

std::string RemoteTree::renameNodeWithPath(const std::string& oldPath, const std::string& newPath) {
  RemoteTreeNode* node = oldPath.empty() ? nullptr : nodeForPath(oldPath);
  const std::string name = lastComponent(newPath);
  if (!node || name.empty()) return {};
  const auto slash = oldPath.rfind('/');
  // The folder part comes from the old path: "a/b" renamed to "x/c" gives "a/c".
  const std::string renamed = remotepath::joined(slash == std::string::npos ? std::string() : oldPath.substr(0, slash), name);
  if (renamed == oldPath) return renamed;
  const auto moved = [&](const std::string& path) { return renamed + path.substr(oldPath.size()); };
  // Only the beginning of a path changes: "a/b/x/a/b" becomes "a/c/x/a/b", and "a/bx" stays.
  std::vector<RemoteTreeNode*> nodes;
  for (auto it = mapTable_.begin(); it != mapTable_.end();) {
    if (remotepath::isSameOrBelow(it->first, oldPath)) {
      nodes.push_back(it->second);
      it = mapTable_.erase(it);
    } else {
      ++it;
    }
  }
  // The nodes stay at their addresses, so pointers to them remain valid; only the path and the
  // table key change.
  for (RemoteTreeNode* one : nodes) {
    one->fullPath = moved(one->fullPath);
    mapTable_[one->fullPath] = one;
  }
  // Nodes below keep their relativePath, since only the leading part of their full paths changed.
  node->relativePath = name;
  std::set<std::string> kept;
  // Elements of a std::set cannot be changed in place, so a new set is built and swapped in.
  for (const auto& path : backupSet_) kept.insert(remotepath::isSameOrBelow(path, oldPath) ? moved(path) : path);
  backupSet_.swap(kept);
  return renamed;
}

void RemoteTree::registerSubtree(RemoteTreeNode& node) {
  // A placeholder is given no path and would otherwise take the empty key.
  if (!node.isPlaceholder) mapTable_[node.fullPath] = &node;
  for (auto& child : node.children) registerSubtree(*child);
}

void RemoteTree::unregisterSubtree(const RemoteTreeNode& node) {
  for (const auto& child : node.children) unregisterSubtree(*child);
  if (node.isPlaceholder) return;
  const auto it = mapTable_.find(node.fullPath);
  // The entry goes only if it still points to this node; another node registered since under the
  // same path keeps it.
  if (it != mapTable_.end() && it->second == &node) mapTable_.erase(it);
}

std::vector<const RemoteTreeNode*> RemoteTree::getAllSelectedNode() const {
  std::vector<const RemoteTreeNode*> out;
  if (!root_) return out;
  std::vector<const RemoteTreeNode*> pending;
  // Pushed in reverse, so that the stack gives the children back in tree order.
  for (auto it = root_->children.rbegin(); it != root_->children.rend(); ++it) pending.push_back(it->get());
  while (!pending.empty()) {
    const RemoteTreeNode* node = pending.back();
    pending.pop_back();
    if (node->isPlaceholder) continue;
    // A checked node stands for everything in it, so the walk stops there. Unchecked and partly
    // checked nodes are entered.
    if (node->checkState == 1) {
      out.push_back(node);
      continue;
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) pending.push_back(it->get());
  }
  return out;
}

std::vector<std::string> RemoteTree::getBackupSet() const {
  std::vector<std::string> out;
  for (const RemoteTreeNode* node : getAllSelectedNode()) out.push_back(node->fullPath);
  for (const auto& kept : backupSet_) {
    if (std::find(out.begin(), out.end(), kept) == out.end()) out.push_back(kept);
  }
  return out;
}

void RemoteTree::pushDown(RemoteTreeNode& node) {
  // A partly checked mark says nothing about the single children, so it is not handed down.
  if (node.checkState == -1) return;
  for (auto& child : node.children) {
    child->checkState = node.checkState;
    pushDown(*child);
  }
}

void RemoteTree::toggleCheckboxStateforNode(RemoteTreeNode& node) {
  const int s = node.checkState;
  const int p = node.parent ? node.parent->checkState : 0;
  // Unchecking inside a checked folder: with A and B both checked, a click on A leaves B at 1, so
  // the folder and all its ancestors become -1. Had A been the only child, the folder would become
  // 0.
  if (s == 1 && p == 1) {
    node.checkState = 0;
    pushDown(node);
    bool mixed = false;
    for (RemoteTreeNode* a = node.parent; a; a = a->parent) {
      // A partly checked child keeps its ancestors partly checked too.
      a->checkState = mixed || anyChildIs(*a, 1, -1) ? -1 : 0;
      mixed = mixed || a->checkState == -1;
    }
  } else if (s == 0 && p == 0) {
    // The mirror case in an unchecked folder: the parent becomes 1 if this was its only unchecked
    // child, otherwise it and everything above become -1.
    node.checkState = 1;
    pushDown(node);
    bool mixed = false;
    for (RemoteTreeNode* a = node.parent; a; a = a->parent) {
      a->checkState = mixed || anyChildIs(*a, 0, -1) ? -1 : 1;
      mixed = mixed || a->checkState == -1;
    }
  } else if (s == 0 || (s == -1 && p == -1)) {
    node.checkState = 1;
    pushDown(node);
    // The climb ends at the first ancestor that still holds an unchecked or partly checked child.
    // That one and those above it keep their marks.
    for (RemoteTreeNode* a = node.parent; a && !anyChildIs(*a, 0, -1); a = a->parent) a->checkState = 1;
  } else if (s == 1 && p == -1) {
    node.checkState = 0;
    pushDown(node);
    for (RemoteTreeNode* a = node.parent; a && !anyChildIs(*a, 1, -1); a = a->parent) a->checkState = 0;
  }
  // The climbs above can reach the root and set it to 0 or 1. It is put back to -1, because a root
  // at 1 would make each newly listed top item checked.
  if (root_) root_->checkState = -1;
  bool prunedBelow = false;
  for (auto it = backupSet_.begin(); it != backupSet_.end();) {
    // The click decides for the whole folder, so kept paths below it go; otherwise getBackupSet
    // would still return them after an uncheck.
    if (isBelow(*it, node.fullPath)) {
      it = backupSet_.erase(it);
      prunedBelow = true;
    } else {
      ++it;
    }
  }
  if (!prunedBelow) backupSet_.erase(node.fullPath);
}

void RemoteTree::removeNodesWithPathArray(const std::vector<std::string>& paths) {
  for (std::string path : paths) {
    // "/a/b/" becomes "a/b", the form of the table's keys. The loop takes each path by value
    // because it is edited here.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    RemoteTreeNode* node = nodeForPath(path);
    if (node && !node->isPlaceholder && node->checkState == 1) {
      toggleCheckboxStateforNode(*node);
      continue;
    }
    // Reached when the tree has no checked node for the path, so only the kept selection can hold
    // it.
    std::erase_if(backupSet_, [&](const std::string& kept) { return kept == path || isBelow(kept, path); });
  }
}

void RemoteTree::removeAllNode() {
  for (auto& [path, node] : mapTable_) node->checkState = 0;
  if (root_) root_->checkState = -1;
  backupSet_.clear();
}

void RemoteTree::sortArray(std::vector<std::unique_ptr<RemoteTreeNode>>& nodes, bool ascending, SortKey key) {
  if (key == SortKey::Name) {
    // Each node's rank and folded name are worked out once, not at every comparison.
    struct Keyed {
      int rank;
      std::string key;
      std::unique_ptr<RemoteTreeNode> node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(nodes.size());
    for (auto& node : nodes) {
      // Nightly items come first, then folders, then files.
      const int rank = isNightly(*node) ? 0 : (node->isAFile ? 2 : 1);
      // Braced initialisers are evaluated from left to right, so the key is read before the node
      // is moved away.
      keyed.push_back({rank, rank == 0 ? node->relativePath : lowered(node->fullPath), std::move(node)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
      // The rank is compared before the direction is looked at, so folders stay above files in
      // descending order too. Nightly items sort upwards either way.
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.rank == 0 || ascending) return a.key < b.key;
      return b.key < a.key;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) nodes[i] = std::move(keyed[i].node);
    return;
  }
  // Items that compare equal to everything (folders; files without a readable date) keep their places and
  // the others are sorted among the remaining places.
  std::vector<std::size_t> places;
  std::vector<std::unique_ptr<RemoteTreeNode>> sorted;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // For sizes, [folder, 30, folder, 10] gives places 1 and 3; sorted upwards, 10 goes to place 1
    // and 30 to place 3.
    const bool comparable = nodes[i]->isAFile && (key != SortKey::Date || sortableDate(nodes[i]->modificationDate));
    if (!comparable) continue;
    places.push_back(i);
    // The moved-from slots are null until the last loop fills them again.
    sorted.push_back(std::move(nodes[i]));
  }
  // Descending order swaps the operands instead of negating the result, so equal items still
  // compare as equal and keep their order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    if (key == SortKey::Size) return ascending ? a->mSize < b->mSize : b->mSize < a->mSize;
    if (key == SortKey::Version) {
      const long long va = versionNumber(a->fileVersion), vb = versionNumber(b->fileVersion);
      return ascending ? va < vb : vb < va;
    }
    // Both dates passed the filter above, so each optional holds a value.
    const std::string da = *sortableDate(a->modificationDate), db = *sortableDate(b->modificationDate);
    return ascending ? da < db : db < da;
  });
  for (std::size_t i = 0; i < places.size(); ++i) nodes[places[i]] = std::move(sorted[i]);
}

// Sorting moves the owning pointers, not the nodes, so the table needs no update.
void RemoteTree::sortNodeRecursively(RemoteTreeNode& node, bool ascending, SortKey key) {
  sortArray(node.children, ascending, key);
  for (auto& child : node.children) sortNodeRecursively(*child, ascending, key);
}

RemoteTree::SortKey RemoteTree::sortKeyForDescriptor(const std::string& key) {
  if (key == "fileSize") return SortKey::Size;
  if (key == "fileVersion") return SortKey::Version;
  if (key == "modificationDate") return SortKey::Date;
  return SortKey::Name;
}

}  // namespace velmor::app
