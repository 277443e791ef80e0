/*
 * Keeps the three-state marks of a tree whose rows may be only partly loaded, and turns them into
 * the set of chosen paths. Rows carry their own mark; chosen paths without a row wait in stored_,
 * and paths in history_ become marks or stored paths when their place in the tree is added. A
 * click goes through toggle, which pushes the new mark down, recomputes the ancestors and drops
 * stored paths beneath the row. The getters join the topmost checked rows with stored_.
 */
#include "app/backup/model/TreeViewController.h"

#include <algorithm>

#include "common/foundation/CollectionExtensions.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Paths.h"

namespace velmor::app {

namespace {

constexpr std::int64_t kChecked = TreeViewNode::kChecked;
constexpr std::int64_t kUnchecked = TreeViewNode::kUnchecked;
constexpr std::int64_t kMixed = TreeViewNode::kMixed;

std::string withoutTrailingSlash(std::string_view path) {
  if (path.size() > 1 && path.ends_with('/')) return removeTrailingCharacter(path);
  return std::string(path);
}

// The parent path as the tree walks it: "" above a relative name, "/" above a top-level path.
std::string parentPath(std::string_view path) {
  // "/" itself gives "", so a walk upward comes to an end.
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : "";
  return std::string(path.substr(0, slash));
}

bool anyChildIn(const TreeViewNode& node, std::int64_t a, std::int64_t b) {
  for (const auto& child : node.childNodes()) {
    if (child->checkState() == a || child->checkState() == b) return true;
  }
  return false;
}

// Each ancestor upward becomes mixed when a child has mark a or b, else `otherwise`; once one has become
// mixed, every ancestor above it is mixed without a look at its children.
void recomputeUpward(TreeNodePtr from, std::int64_t a, std::int64_t b, std::int64_t otherwise) {
  bool mixed = false;
  for (TreeNodePtr ancestor = std::move(from); ancestor; ancestor = ancestor->parent()) {
    if (!mixed) mixed = anyChildIn(*ancestor, a, b);
    ancestor->setCheckBoxState(mixed ? kMixed : otherwise);
  }
}

}  // namespace

void TreeViewController::setRootNodeWithPath(std::string_view path) {
  root_ = TreeViewNode::create(path, nullptr, kMixed, true, "root", "", "root", &map_);
}

void TreeViewController::setDummyNodeWithMessage(std::string_view text) {
  dummy_ = TreeViewNode::create(text, nullptr, kMixed, false, "", "", "", &map_);
}

TreeViewNode* TreeViewController::nodeForPath(std::string_view path) const {
  const auto it = map_.find(path);
  // Null means that there is no row, not that the path is unchosen: it may still be in stored_.
  return it == map_.end() ? nullptr : it->second.get();
}

std::string TreeViewController::volumesRootPath() const {
  return local_ ? local_->volumesRoot : platform::Paths::volumesRoot();
}

// --- Marks ---

void TreeViewController::updateChildNode(TreeViewNode* node) {
  if (!node || node->checkState() == kMixed) return;
  const std::int64_t state = node->checkState();
  std::vector<TreeViewNode*> pending{node};
  while (!pending.empty()) {
    TreeViewNode* current = pending.back();
    pending.pop_back();
    for (const auto& child : current->childNodes()) {
      child->setCheckBoxState(state);
      // A collapsed child takes the mark, but its own children are not visited.
      if (child->isExpanded()) pending.push_back(child.get());
    }
  }
}

void TreeViewController::markUpward(TreeViewNode* node) {
  for (TreeNodePtr current = node ? node->shared_from_this() : nullptr; current;
       current = current->parent()) {
    current->setCheckBoxState(kMixed);
  }
}

bool TreeViewController::isHomeFolder(const TreeViewNode& node) const {
  return local_ && !local_->homeFolder.empty() && node.fullPath() == local_->homeTreePath();
}

bool TreeViewController::homeMayBecomeChecked(const TreeViewNode& node) const {
  for (const auto& folder : local_->homeRuleFolders) {
    const TreeViewNode* member = nodeForPath(platform::Paths::join(node.fullPath(), folder));
    // A folder without a row counts against the tick; a mixed one is good enough.
    if (!member || member->checkState() == kUnchecked) return false;
  }
  return true;
}

bool TreeViewController::homeKeepsMarkOnUncheck(const TreeViewNode& node) const {
  for (const auto& folder : local_->homeRuleFolders) {
    const TreeViewNode* member = nodeForPath(platform::Paths::join(node.fullPath(), folder));
    // The mirror of the check rule: one marked folder is enough to keep the home's mark, and a
    // folder without a row has no say.
    if (member && member->checkState() != kUnchecked) return true;
  }
  return false;
}

void TreeViewController::walkUpChecking(TreeViewNode* start) {
  for (TreeNodePtr ancestor = start ? start->shared_from_this() : nullptr; ancestor;
       ancestor = ancestor->parent()) {
    // One child short of checked ends the walk, since nothing above can be fully checked then.
    if (anyChildIn(*ancestor, kUnchecked, kMixed)) return;
    // The home folder is passed over, not a stop: the next ancestor reads the home's present mark
    // and ends the walk itself unless that is checked.
    if (isHomeFolder(*ancestor) && !homeMayBecomeChecked(*ancestor)) continue;
    ancestor->setCheckBoxState(kChecked);
  }
}

void TreeViewController::toggleCheckboxStateforNode(TreeViewNode* node) { toggle(node, false); }

void TreeViewController::toggle(TreeViewNode* node, bool forPathArray) {
  if (!node) return;
  const TreeNodePtr parent = node->parent();
  const std::int64_t s = node->checkState();
  // A node without parent is treated as if it hung below an unchecked one. A mixed root therefore
  // matches none of the cases and keeps its mark.
  const std::int64_t p = parent ? parent->checkState() : kUnchecked;
  auto setAndPush = [&](std::int64_t state) {
    node->setCheckBoxState(state);
    if (node->isExpanded()) updateChildNode(node);
  };

  // Unticking a beside a checked b leaves the parent mixed; with no checked child left the parent
  // becomes unchecked, and the next ancestor is asked the same.
  if (s == kChecked && p == kChecked) {
    setAndPush(kUnchecked);
    recomputeUpward(parent, kChecked, kChecked, kUnchecked);
  } else if (s == kUnchecked && p == kUnchecked) {
    // Ticking a beside an unchecked b makes the parent mixed, and so all above it; if a is the
    // only child, the parent becomes checked.
    setAndPush(kChecked);
    recomputeUpward(parent, kUnchecked, kMixed, kChecked);
  } else if (s == kUnchecked || (s == kMixed && p == kMixed)) {
    // A click on a mixed node completes it: it becomes checked, and a second click unticks it.
    setAndPush(kChecked);
    if (forPathArray) {
      // The path-array removal does not apply the home rule of the check direction.
      for (TreeNodePtr a = parent; a; a = a->parent()) {
        if (anyChildIn(*a, kUnchecked, kMixed)) break;
        a->setCheckBoxState(kChecked);
      }
    } else {
      walkUpChecking(parent.get());
    }
  } else if (s == kChecked && p == kMixed) {
    setAndPush(kUnchecked);
    for (TreeNodePtr a = parent; a; a = a->parent()) {
      // An ancestor loses its mark only if no child has one left. The home folder asks its rule
      // folders first, and keeping its mark ends the walk for everything above.
      if (isHomeFolder(*a) && homeKeepsMarkOnUncheck(*a)) break;
      if (anyChildIn(*a, kChecked, kMixed)) break;
      a->setCheckBoxState(kUnchecked);
    }
  }

  // The steps above may have left the root checked or unchecked. It goes back to mixed, so that
  // its children are judged by the mixed-parent cases on the next click.
  if (root_) root_->setCheckBoxState(kMixed);
  if (!forPathArray) reload();
  const std::string path = node->fullPath();
  // The row's own mark now speaks for all beneath it, so stored paths there would contradict or
  // repeat it.
  if (forPathArray) {
    removeStoredBeneath(path);
    if (!DKUtility::isFileExists(local_ ? local_->realPathForTreePath(path) : path)) stored_.erase(path);
  } else if (hasStoredBeneath(path)) {
    removeStoredBeneath(path);
  } else {
    stored_.erase(path);
  }
  if (!forPathArray && delegate_ && delegate_->savesAfterEveryClick()) delegate_->saveDataToDisk();
}

// --- Stored and history paths ---

bool TreeViewController::hasStoredBeneath(std::string_view path) const {
  // The added slash keeps "/a/bc" from counting as beneath "/a/b".
  return hasPrefix(stored_, std::string(path) + "/");
}

void TreeViewController::removeStoredBeneath(std::string_view path) {
  const std::string prefix = std::string(path) + "/";
  // The set is ordered, so the paths with this prefix stand in one run that starts here; the first
  // path without it ends the run.
  auto first = stored_.lower_bound(prefix);
  auto last = first;
  while (last != stored_.end() && last->starts_with(prefix)) ++last;
  stored_.erase(first, last);
}

void TreeViewController::takeHistoryBeneath(std::string_view path) {
  const std::string prefix = std::string(path) + "/";
  auto first = history_.lower_bound(prefix);
  auto last = first;
  while (last != history_.end() && last->starts_with(prefix)) stored_.insert(*last++);
  history_.erase(first, last);
}

TreeViewNode* TreeViewController::nearestNodeAbove(std::string_view path) const {
  for (std::string above = parentPath(path); !above.empty() && above != "/"; above = parentPath(above)) {
    if (TreeViewNode* node = nodeForPath(above)) return node;
  }
  return nullptr;
}

void TreeViewController::removeStoredPath(const std::string& path) {
  // Has to come first: the loop below looks for stored paths beneath the folder and would find
  // this one and stop at once.
  stored_.erase(path);
  TreeViewNode* found = nearestNodeAbove(path);
  if (!found || found->checkState() != kMixed) return;
  for (TreeNodePtr current = found->shared_from_this(); current;) {
    // A folder still holding a chosen path, stored or ticked among its rows, stays mixed.
    if (hasPrefix(stored_, current->fullPath() + "/") || anyChildIn(*current, kChecked, kMixed)) break;
    current->setCheckBoxState(kUnchecked);
    TreeNodePtr next = current->parent();
    // Ends below the root, so a climb from a lower folder leaves the root's mark alone.
    if (!next || next == root_) break;
    current = next;
  }
}

// --- Adding and removing ---

void TreeViewController::addNodeWithPath(std::string_view rawPath, std::int64_t checkBoxState, bool isDir,
                                         std::string fileSize, std::string fileVersion,
                                         std::string modificationDate) {
  if (!root_) return;
  const std::string path = withoutTrailingSlash(rawPath);
  std::int64_t t = checkBoxState;
  if (TreeViewNode* existing = nodeForPath(path)) {
    // Adding means ticking here, so a checked row is left alone; toggling it would untick it.
    if (existing->checkState() != kChecked) toggle(existing, false);
    return;
  }
  const std::string parent = parentPath(path);
  if (stored_.contains(parent)) return;

  if (TreeViewNode* n = nodeForPath(parent)) {
    // The history overrides the mark passed in: the path itself in it means checked, while paths
    // beneath it mean mixed and move to stored_.
    if (!history_.empty() && history_.contains(path)) {
      history_.erase(path);
      t = kChecked;
    } else if (hasPrefix(history_, path + "/")) {
      takeHistoryBeneath(path);
      t = kMixed;
    }
    if (n->isExpanded()) {
      // A checked parent passes its mark on, since a child with less would contradict it.
      if (n->checkState() == kChecked) t = kChecked;
      if (t == kChecked && n->checkState() == kUnchecked) markUpward(n);
      n->appendChild(TreeViewNode::create(path, n->shared_from_this(), t, isDir, std::move(fileSize),
                                          std::move(fileVersion), std::move(modificationDate), &map_));
    } else {
      if (t == kChecked && n->checkState() == kUnchecked) markUpward(n);
      // A collapsed folder gets no new row, so the choice is kept as a path. A checked folder
      // already includes it, just as the new path includes everything stored beneath it.
      if (t == kChecked && n->checkState() != kChecked) {
        stored_.insert(path);
        removeStoredBeneath(path);
      }
    }
    reload();
  } else {
    // The parent has neither a row nor a stored path, so the walk starts one level higher, and the
    // nearest row or stored path decides.
    for (std::string above = parentPath(parent); !above.empty() && above != "/"; above = parentPath(above)) {
      if (stored_.contains(above)) return;
      TreeViewNode* e = nodeForPath(above);
      if (!e) continue;
      if (e == root_.get()) {
        // The volume on the way to the path joins the root.
        const std::string rootPath = root_->fullPath();
        // With root "/Volumes" and path "/Volumes/Disk/a/b" the search starts at 9, behind the
        // root's slash, and finds the next one at 13, so volume is "/Volumes/Disk".
        const auto end = path.find('/', rootPath.size() + 1);
        const std::string volume = path.substr(0, end);
        if (!history_.empty() && history_.contains(volume)) {
          history_.erase(volume);
        } else if (hasPrefix(history_, volume + "/")) {
          takeHistoryBeneath(volume);
        }
        root_->appendChild(TreeViewNode::create(volume, root_, kMixed, isDir, fileSize, fileVersion,
                                                modificationDate, &map_));
        reload();
      }
      if (e->checkState() == kUnchecked) {
        markUpward(e);
        reload();
      }
      stored_.insert(path);
      removeStoredBeneath(path);
      break;
    }
  }
  saveWithReload(false);
}

void TreeViewController::removeNodeWithPath(std::string_view rawPath) {
  const std::string path = withoutTrailingSlash(rawPath);
  if (TreeViewNode* node = nodeForPath(path)) {
    toggle(node, false);
  } else if (stored_.contains(path)) {
    removeStoredPath(path);
    saveWithReload(false);
  }
}

void TreeViewController::removeNodesWithPathArray(const std::vector<std::string>& paths) {
  const std::string volumesRoot = volumesRootPath();
  const bool localRoot = root_ && root_->fullPath() == volumesRoot;
  for (const auto& raw : paths) {
    std::string path = withoutTrailingSlash(raw);
    if (localRoot && !platform::Paths::isInside(path, volumesRoot)) {
      // A stored path of the start-up volume.
      const std::string startup = local_ ? local_->startupTreePath() : volumesRoot;
      // With root "/Volumes" and start-up volume Disk, "/Users/x" becomes "/Volumes/Disk/Users/x",
      // the form the tree's rows use; "/" becomes the volume itself.
      path = path == "/" ? startup : startup + path;
    }
    if (TreeViewNode* node = nodeForPath(path)) {
      toggle(node, true);
    } else if (stored_.contains(path)) {
      removeStoredPath(path);
    }
  }
  // Toggling for the array neither reloads nor saves, so one save and one reload follow for all
  // paths.
  saveWithReload(true);
}

void TreeViewController::eraseSubtreeKeys(const std::string& path) {
  const std::string prefix = path + "/";
  auto first = map_.lower_bound(prefix);
  auto last = first;
  while (last != map_.end() && last->first.starts_with(prefix)) ++last;
  map_.erase(first, last);
  // The path's own key goes separately: "/a/b-c" sorts between "/a/b" and "/a/b/", so the two need
  // not be neighbours.
  map_.erase(path);
}

void TreeViewController::deleteNodeFromTreeWithPath(std::string_view rawPath) {
  const std::string path = withoutTrailingSlash(rawPath);
  TreeViewNode* found = nodeForPath(path);
  if (!found) return;
  const TreeNodePtr node = found->shared_from_this();  // kept alive while its keys go
  if (const TreeNodePtr parent = node->parent()) {
    if (parent != root_ && parent->checkState() == kMixed) {
      // Makes the toggle untick the row, as a mixed one would be ticked instead. An unchecked row
      // is ticked, so the parent can become checked when its other children all are.
      if (node->checkState() == kMixed) node->setCheckBoxState(kChecked);
      toggle(node.get(), false);
    }
    eraseSubtreeKeys(path);
    parent->removeChild(node.get());
    // An emptied folder goes as well, and this may climb to the root, which then empties the whole
    // model.
    if (parent->childNodes().empty()) deleteNodeFromTreeWithPath(parent->fullPath());
    reload();
    if (delegate_) {
      delegate_->saveHistoryDataToDisk();
      delegate_->saveDataToDisk();
    }
    return;
  }
  // Only the root empties the model; another node without parent (the placeholder) is no tree member.
  if (node != root_) return;
  node->setChildren({});
  if (node->fullPath() == volumesRootPath()) {
    if (delegate_) delegate_->setmCancelOperation(true);
    if (node == root_) root_.reset();
  }
  map_.clear();
  history_.clear();
  stored_.clear();
  reload();
}

void TreeViewController::removeAllNode() {
  for (auto& [path, node] : map_) node->setCheckBoxState(kUnchecked);
  stored_.clear();
  if (delegate_) {
    delegate_->saveHistoryDataToDisk();
    delegate_->saveEmptyDataToDisk();
  }
  reload();
}

void TreeViewController::clearAllNodes() {
  // stored_ and history_ are left as they are, so chosen paths outlast the rows.
  if (root_) root_->setChildren({});
  map_.clear();
  root_.reset();
}

void TreeViewController::saveWithReload(bool reloadView) {
  if (delegate_) {
    delegate_->saveHistoryDataToDisk();
    delegate_->saveDataToDisk();
  }
  if (reloadView) reload();
}

// --- Selection ---

std::vector<std::pair<std::string, TreeViewNode*>> TreeViewController::topmostChecked() const {
  std::vector<std::pair<std::string, TreeViewNode*>> nodes;
  for (const auto& [key, node] : map_) {
    if (node->checkState() != kChecked) continue;
    const TreeNodePtr parent = node->parent();
    // A checked parent already stands for its children: with "/r/a" and "/r/a/b" both checked and
    // "/r" mixed, "/r/a" alone is listed.
    if (!parent || parent->checkState() != kChecked) nodes.emplace_back(key, node.get());
  }
  return nodes;
}

TreeViewController::PathSet TreeViewController::getBackupSet() const {
  PathSet set;
  for (const auto& [key, node] : topmostChecked()) set.insert(key);
  set.erase(std::string(kLoadingMessage));
  if (set.empty() && stored_.empty()) return {};
  set.insert(stored_.begin(), stored_.end());
  if (stored_.size() > 1) set.erase(volumesRootPath());
  return set;
}

TreeViewController::PathSet TreeViewController::getMaskedBackupSet() const {
  LocalTreeForms forms = local_.value_or(LocalTreeForms{});
  if (!local_) forms.volumesRoot = volumesRootPath();
  PathSet set;
  for (const auto& [key, node] : topmostChecked()) {
    if (key == forms.startupTreePath()) {
      set.insert("/");
    } else if (!node->isHistorySet()) {
      set.insert(forms.realPathForTreePath(key));
    }
  }
  set.erase(std::string(kLoadingMessage));
  if (set.empty() && stored_.empty()) return {};
  for (const auto& path : stored_) set.insert(forms.realPathForTreePath(path));
  // The volumes root on its own stands for all volumes, so it is replaced by the mounted ones.
  if (set.size() == 1 && *set.begin() == forms.volumesRoot) {
    const auto volumes = forms.mountedVolumes ? forms.mountedVolumes() : DKUtility::listMountedVolumesPaths();
    set = PathSet(volumes.begin(), volumes.end());
  }
  if (stored_.size() > 1) set.erase(forms.volumesRoot);
  return set;
}

std::optional<std::vector<TreeViewNode*>> TreeViewController::getAllSelectedNode() const {
  std::vector<TreeViewNode*> nodes;
  for (const auto& [key, node] : topmostChecked()) {
    // The placeholder row carries a message in place of a path, so it is no selection.
    if (node != dummy_.get()) nodes.push_back(node);
  }
  if (nodes.empty()) return std::nullopt;
  return nodes;
}

// --- Sorting ---

void TreeViewController::sortNodeRecursively(TreeViewNode* node,
                                             const std::vector<SortDescriptor>& descriptors) {
  if (!node || descriptors.empty()) return;
  // Further descriptors are ignored, and an unknown key leaves both the order and sortKey_ as they
  // were.
  const SortDescriptor& first = descriptors.front();
  TreeSortKey key;
  if (first.key == "fileName") {
    key = TreeSortKey::kName;
  } else if (first.key == "fileSize") {
    key = TreeSortKey::kSize;
  } else if (first.key == "fileVersion") {
    key = TreeSortKey::kVersion;
  } else if (first.key == "modificationDate") {
    key = TreeSortKey::kDate;
  } else {
    return;
  }
  // Set before the call, because the other overload returns at once when its key is not the
  // current one.
  sortKey_ = key;
  sortNodeRecursively(node, first.ascending, key);
}

void TreeViewController::sortNodeRecursively(TreeViewNode* node, bool ascendingOrder, TreeSortKey key) {
  if (!node || sortKey_ != key) return;
  std::vector<TreeViewNode*> pending{node};
  while (!pending.empty()) {
    TreeViewNode* current = pending.back();
    pending.pop_back();
    if (current->childNodes().empty()) continue;
    current->setChildren(sortArray(current->childNodes(), ascendingOrder, key));
    for (const auto& child : current->childNodes()) {
      if (!child->childNodes().empty()) pending.push_back(child.get());
    }
  }
}

std::vector<TreeNodePtr> TreeViewController::sortArray(const std::vector<TreeNodePtr>& array,
                                                       bool ascendingOrder, TreeSortKey key) {
  std::vector<TreeNodePtr> sorted = array;
  // Stable, and safe with the column orders that call a folder equal to everything.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const TreeNodePtr& a, const TreeNodePtr& b) {
    return a->compare(*b, key, ascendingOrder) < 0;
  });
  return sorted;
}

}  // namespace velmor::app
