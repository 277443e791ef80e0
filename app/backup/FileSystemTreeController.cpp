/*
 * Keeps a checkbox tree of folders in step with a stored backup set, listing folders on a worker
 * and making their nodes on the main loop. A rebuild resets the model and loadTopLevel puts in the
 * volumes; an opened folder then passes through startLoad, applyListing and one or more
 * continueBuild turns before its rows are announced to the listener. A stored path waits in the
 * model's storedPaths until its node is made, and from then on the node carries the mark. Work
 * that ends in a later turn finds its node again by path, since nodes may have gone meanwhile.
 * loading_ and topLevel_ hold bare node pointers, so they are emptied before the nodes are.
 */
#include "app/backup/FileSystemTreeController.h"

#include "app/backup/TimeMachineList.h"

#include <algorithm>
#include <filesystem>

#include "common/apphelpers/DKLogger.h"
#include "common/foundation/CollectionExtensions.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace fstree_detail {

constexpr std::int64_t kChecked = TreeViewNode::kChecked;
constexpr std::int64_t kUnchecked = TreeViewNode::kUnchecked;
constexpr std::int64_t kMixed = TreeViewNode::kMixed;

void trace(const std::string& line) { DKLogger::logAppInterfaceTrace(line); }

bool exists(const std::string& path) { return velmor::DKUtility::isFileExists(path); }

// The first component of path below folder ("" when path is not below it).
std::string firstComponentBelow(const std::string& path, const std::string& folder) {
  if (!platform::Paths::isInside(path, folder) || path.size() <= folder.size() + 1) return {};
  // The extra 1 skips the slash: "/V/D/a/b" below "/V/D" leaves "a/b" and returns "a". With no
  // further slash, find gives npos and the whole rest is returned.
  const std::string rest = path.substr(folder.size() + 1);
  return rest.substr(0, rest.find('/'));
}

// The folder holds exactly one entry on disk (hidden ones count); false when it cannot be read.
bool holdsOneEntry(const std::string& folder) {
  // The error_code forms report an unreadable folder through error instead of throwing. Counting
  // stops at two, so a huge folder costs no more than a small one.
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error), end;
  std::size_t count = 0;
  for (; !error && entries != end && count < 2; entries.increment(error)) ++count;
  return !error && count == 1;
}

}  // namespace fstree_detail

using fstree_detail::kChecked;
using fstree_detail::kMixed;
using fstree_detail::kUnchecked;

// options_ and model_ are declared ahead of files_ and loader_, which are built from them. The
// first top level is announced to noListener_, as no view can be set yet. homeHierarchy_ is still
// empty here, so no folder is read until a rebuild, through initialize or loadDataFromDisk, fills
// it.
FileSystemTreeController::FileSystemTreeController(Options options, const VDSupportFileManager& files,
                                                   FileSystemTreeHost& host)
    : options_(std::move(options)),
      fileTable_(files),
      host_(host),
      files_(options_.tree, model_, files, *this, options_.scheduler),
      loader_(options_.worker, options_.toMain),
      toMain_(options_.toMain) {
  if (!toMain_) toMain_ = [](FolderLoader::Block block) { platform::DispatchQueue::main()->async(std::move(block)); };
  sizeWorker_ = options_.worker;
  if (!sizeWorker_) {
    // Without a given worker, sizes get their own serial queue: they are measured one after
    // another and do not hold up folder listings.
    auto queue = platform::DispatchQueue::serial("folderSizes");
    sizeWorker_ = [queue](FolderLoader::Block block) { queue->async(std::move(block)); };
  }
  model_.setDelegate(this);
  model_.setLocalTree(options_.forms);
  makeRoot();
  loadTopLevel();
}

FileSystemTreeController::~FileSystemTreeController() {
  // Loads are cancelled and the model let go of its delegate while the controller is still whole.
  // Blocks already queued hold a weak reference to alive_, which expires with the members.
  loader_.cancelAll();
  model_.setDelegate(nullptr);
}

std::vector<std::string> FileSystemTreeController::mountedVolumePaths() const {
  if (options_.forms.mountedVolumes) return options_.forms.mountedVolumes();
  return host_.mountedVolumePaths();
}

bool FileSystemTreeController::offersDevice(const std::string& real) const {
  // Only the "Unlimited" plan leaves out network and USB devices; for other plans the host is not
  // even asked.
  return planType() != "Unlimited" || !host_.isConnectedViaNetworkOrUSB(real);
}

void FileSystemTreeController::makeRoot() {
  model_.setRootNodeWithPath(options_.forms.volumesRoot);
  model_.setDummyNodeWithMessage(TreeViewController::kLoadingMessage);
  // The root is mixed, not checked, because it stands for all volumes; loadTopLevel takes each
  // volume's mark from the stored set and not from here.
  model_.mRootItem()->setCheckBoxState(kMixed);
}

// --- Rebuilds ---

void FileSystemTreeController::refreshLocalView() { rebuild(false); }

// The tree starts again from its top level; running loads are cancelled and their listings dropped. With
// the set files read in between, every node made afterwards takes its mark from the set as saved.
void FileSystemTreeController::rebuild(bool readSetFiles) {
  loader_.cancelAll();
  homeHierarchy_.clear();
  const std::string home = options_.forms.homeFolder.empty() ? std::string() : options_.forms.homeTreePath();
  if (!home.empty()) {
    // Climbs from the home to the volume and inserts at the front, so the list runs top down. With
    // "/Volumes" as root, "/Volumes/Disk/Users/ann" gives "/Volumes/Disk", "/Volumes/Disk/Users"
    // and the home itself. A home outside the root gives an empty list, and then no walk takes
    // place.
    for (std::string above = home; platform::Paths::isInside(above, options_.forms.volumesRoot) &&
                                   above != options_.forms.volumesRoot;
         above = platform::Paths::parent(above)) {
      homeHierarchy_.insert(homeHierarchy_.begin(), above);
    }
  }
  walkTowardHome_ = !homeHierarchy_.empty();
  // The pointer sets go first, since clearAllNodes may free what they point to. The set files are
  // read before loadTopLevel, which looks up every volume in storedPaths; read later, the volumes
  // would come out with the wrong marks.
  listener_->resetAll([this, readSetFiles] {
    loading_.clear();
    topLevel_.clear();
    model_.clearAllNodes();
    makeRoot();
    if (readSetFiles) files_.loadDataFromDisk();
  });
  loadTopLevel();
}

// Leaves the model without making a new root or loading anything; RefreshWithinitialize is the
// counterpart that fills the tree again.
void FileSystemTreeController::RefreshWithoutinitialize() {
  loader_.cancelAll();
  listener_->resetAll([this] {
    loading_.clear();
    topLevel_.clear();
    model_.clearAllNodes();
  });
}

void FileSystemTreeController::RefreshWithinitialize() {
  listener_->resetAll([this] {
    // A root that is still there is kept with its rows, so a second call in a row neither replaces
    // the root nor loads a filled top level again.
    if (!model_.mRootItem()) makeRoot();
  });
  if (model_.mRootItem()->childNodes().empty()) loadTopLevel();
}

// The model asks for a redraw after its own changes; structural ones are announced around them.
void FileSystemTreeController::reloadData() { listener_->marksChanged(); }

void FileSystemTreeController::loadDataFromDisk() { rebuild(true); }

// The root's children: the start-up volume, then every volume mounted directly below the volumes root. A
// volume named like the start-up volume cannot have its own row; it is left out and traced.
void FileSystemTreeController::loadTopLevel() {
  TreeViewNode* root = model_.mRootItem().get();
  if (!root) return;
  const auto& forms = options_.forms;
  std::vector<TreeNodePtr> children;
  auto volumeNode = [&](const std::string& treePath) {
    // A volume that already has a node keeps it, together with its mark and the rows below.
    if (TreeViewNode* existing = model_.nodeForPath(treePath)) return existing->shared_from_this();
    std::int64_t state = kUnchecked;
    auto& stored = model_.storedPaths();
    // An exact match is taken out of the stored set, because the new node now stands for it.
    // Otherwise a stored member below makes the volume mixed: "/Volumes/Data/a" does so for
    // "/Volumes/Data". The added slash keeps "/Volumes/Data2/a" from counting.
    if (stored.erase(treePath) > 0) {
      state = kChecked;
    } else if (hasPrefix(stored, treePath + "/")) {
      state = kMixed;
    }
    auto node = TreeViewNode::create(treePath, model_.mRootItem(), state, true, "-", "", "", &model_.mMapTable());
    node->setIsExcluded(host_.isExcludedPath(realPath(treePath)));
    return node;
  };
  children.push_back(volumeNode(forms.startupTreePath()));
  for (const auto& volume : mountedVolumePaths()) {
    // "/" already has its row as the start-up volume, and a volume mounted deeper, such as
    // "/Volumes/A/B", is not a child of the root.
    if (volume == "/" || platform::Paths::parent(volume) != forms.volumesRoot) continue;
    if (platform::Paths::lastComponent(volume) == forms.startupVolumeName) {
      fstree_detail::trace(platform::format("A volume mounted under the start-up volume's name is not shown : %@ \n", volume));
      continue;
    }
    if (!host_.showHiddenFiles() && platform::Paths::lastComponent(volume).starts_with('.')) continue;
    if (!offersDevice(volume)) continue;
    children.push_back(volumeNode(volume));
  }
  children = TreeViewController::sortArray(children, ascending_, sortKey_);
  listener_->changeChildren(root, [&] { root->children() = std::move(children); });
  // Starts the walk with the topmost folder on the way home; each finished build then opens the
  // next through continueTowardHome. If that volume has no node, the walk does not start.
  if (walkTowardHome_ && !homeHierarchy_.empty()) {
    if (TreeViewNode* first = model_.nodeForPath(homeHierarchy_.front())) startLoad(first);
  }
}

// --- Loads ---

void FileSystemTreeController::fetchChildren(TreeViewNode* node) {
  if (!node || node->isAFile() || node->isExpanded() || loading_.contains(node)) return;
  startLoad(node);
}

void FileSystemTreeController::startLoad(TreeViewNode* node) {
  // Unlike fetchChildren, this does not test for an expanded node; refreshNode and
  // continueTowardHome see to that themselves. The loading_ test keeps one folder from being
  // listed twice at once.
  if (!node || loading_.contains(node)) return;
  const std::string treePath = node->fullPath();
  const auto& forms = options_.forms;
  node->children();  // asked for: rows added meanwhile go into the list
  loading_.insert(node);
  FolderListingRequest request;
  request.realPath = realPath(treePath);
  request.showHidden = host_.showHiddenFiles();
  const bool startup = treePath == forms.startupTreePath();
  request.volumeTop = startup || platform::Paths::parent(treePath) == forms.volumesRoot;
  request.neverOffered = options_.neverOffered;
  // The way to the person's home stays open, wherever the home lies.
  if (const auto at = std::find(homeHierarchy_.begin(), homeHierarchy_.end(), treePath);
      at != homeHierarchy_.end() && std::next(at) != homeHierarchy_.end()) {
    request.alwaysOffered = platform::Paths::lastComponent(*std::next(at));
  }
  const bool unlimited = planType() == "Unlimited";
  const std::string volumesRoot = forms.volumesRoot;
  // The device test runs on the worker and holds nothing of the host.
  auto device = unlimited ? host_.networkOrUSBTest() : std::function<bool(const std::string&)>();
  // Everything is captured by value because the test runs off the main thread. On the start-up
  // volume the volumes root is skipped, or the mounted volumes would turn up a second time below
  // it. device is empty for other plans and must be tested first, as calling an empty
  // std::function throws.
  request.skipPath = [startup, volumesRoot, device](const std::string& real) {
    if (startup && real == volumesRoot) return true;
    return device && device(real);
  };
  request.sortKey = sortKey_;
  request.ascending = ascending_;
  request.pauseEvery = options_.pauseEvery;
  request.pause = options_.pause;
  // The answer comes back with the path and not the node, which may have been removed while the
  // worker was listing.
  loader_.load(treePath, std::move(request),
               [this](const std::string& path, FolderListing listing) { applyListing(path, std::move(listing)); });
}

std::vector<std::pair<std::string, bool>> FileSystemTreeController::historyCandidates() const {
  std::vector<std::pair<std::string, bool>> keys;
  // byEntry tells how a file is recognised: by an entry whose IsFile reads "1", or by the key
  // having an extension. A list that cannot be read adds nothing, and a value that is no
  // dictionary counts as a folder.
  auto addFrom = [&](ApplicationFileId id, bool byEntry) {
    const auto dict = platform::PropertyList::readDictionary(fileTable_.pathForApplicationFile(id));
    if (!dict) return;
    for (const auto& [key, value] : *dict) {
      bool isFile = false;
      if (byEntry) {
        const auto* entry = value.asDict();
        const auto it = entry ? entry->find("IsFile") : platform::PlistDict::const_iterator();
        isFile = entry && it != entry->end() && it->second.stringValue() == "1";
      } else {
        isFile = !std::filesystem::path(key).extension().empty();
      }
      keys.emplace_back(key, isFile);
    }
  };
  if (options_.tree == BackupSetTree::kOnline) {
    addFrom(BackupSetFiles::kDedupBackupsetSize, true);
    addFrom(BackupSetFiles::kNetworkDriveSizePath, true);
  } else if (options_.tree == BackupSetTree::kLocal) {
    addFrom(BackupSetFiles::kLocalBackupsetSizePath, false);
  }
  return keys;
}

// Members of the set that are gone from disk: a missing file or folder of this folder is shown as it
// was; a member deeper down whose folders are gone shows as its first missing folder here.
std::vector<TreeNodePtr> FileSystemTreeController::historyNodes(TreeViewNode& folder, std::set<std::string>& made) {
  // Take the folder "/V/D/docs" and a vanished member "/V/D/docs/a/b/c.txt". If "a" is gone too,
  // one checked row "a" stands for the member. If "a" still exists and only "b" is gone, nothing
  // is made here; "b" gets its row once "a" is opened. made keeps several members below one
  // vanished folder from giving several rows.
  std::vector<TreeNodePtr> nodes;
  const std::string folderPath = folder.fullPath();
  const TreeNodePtr parent = folder.shared_from_this();
  for (const auto& [stored, isFile] : historyCandidates()) {
    const auto tree = files_.treePathForStoredPath(stored);
    if (!tree || fstree_detail::exists(realPath(*tree))) continue;
    const std::string above = platform::Paths::parent(*tree);
    TreeNodePtr node;
    if (above == folderPath) {
      if (made.contains(*tree)) continue;
      node = TreeViewNode::create(*tree, parent, kChecked, !isFile, "", "", "", &model_.mMapTable());
      made.insert(*tree);
    } else if (!fstree_detail::exists(realPath(above))) {
      const std::string first = fstree_detail::firstComponentBelow(above, folderPath);
      if (first.empty()) continue;
      const std::string gone = platform::Paths::join(folderPath, first);
      if (made.contains(gone) || fstree_detail::exists(realPath(gone))) continue;
      node = TreeViewNode::create(gone, parent, kChecked, true, "", "", "", &model_.mMapTable());
      node->children();  // nothing on disk to read
      made.insert(gone);
    } else {
      // The member's own folder exists and is not this one, so the row belongs to that folder's
      // listing.
      continue;
    }
    node->setIsHistorySet(true);
    // The node carries the mark from here on, so the path must not wait in the stored set as well.
    model_.storedPaths().erase(node->fullPath());
    nodes.push_back(std::move(node));
  }
  return nodes;
}

TreeNodePtr FileSystemTreeController::childFor(TreeViewNode& folder, const std::string& folderPath,
                                               const FolderEntry& entry) {
  const std::string path = platform::Paths::join(folderPath, entry.name);
  // The path may have a node already, for example from a dropped path. It is reused with its mark
  // and children, and only size and date are brought up to date.
  if (TreeViewNode* existing = model_.nodeForPath(path)) {
    existing->setFileSize(entry.sizeText);
    existing->setModificationDate(entry.modificationDate);
    existing->setMSize(entry.size);
    return existing->shared_from_this();
  }
  // A checked folder passes its mark on; a mixed one does not, and there the stored set decides.
  // With "/V/D/a/x" stored and "D" mixed, "a" becomes mixed and its sibling "b" unchecked; when
  // "a" is opened, "x" matches exactly and is checked.
  std::int64_t state = folder.checkState() == kChecked ? kChecked : kUnchecked;
  auto& stored = model_.storedPaths();
  if (!stored.empty()) {
    // The exact match is erased even below a checked folder, so no stored path is left behind for
    // a node that exists. The mixed case must not weaken a mark inherited as checked.
    if (stored.erase(path) > 0) {
      state = kChecked;
    } else if (state != kChecked && hasPrefix(stored, path + "/")) {
      state = kMixed;
    }
  }
  auto node = TreeViewNode::create(path, folder.shared_from_this(), state, entry.isDir, entry.sizeText, "",
                                   entry.modificationDate, &model_.mMapTable());
  node->setMSize(entry.size);
  node->setIsExcluded(folder.isExcluded() || host_.isExcludedPath(realPath(path)));
  return node;
}

// The listing becomes nodes a share at a time, each share one turn of the main loop, so a folder of a
// hundred thousand entries never holds the window still; the rows appear at once when all are made. A
// rebuild in between drops the rest.
void FileSystemTreeController::applyListing(const std::string& treePath, FolderListing listing) {
  TreeViewNode* folder = model_.nodeForPath(treePath);
  if (!folder) return;
  auto build = std::make_shared<NodeBuild>();
  build->path = treePath;
  build->listing = std::move(listing);
  // The generation of the moment is kept so that each later turn can tell whether the loads were
  // cancelled since.
  build->generation = loader_.generation();
  // History rows are made before the listed ones, and made then keeps continueBuild from adding a
  // second row for the same path. As they stand ahead of the sorted listing, history marks that
  // the finished list must be sorted again.
  build->children = historyNodes(*folder, build->made);
  build->history = !build->children.empty();
  build->children.reserve(build->children.size() + build->listing.entries.size());
  // Counted until the last share is done, so runningFolderLoads does not drop to zero between
  // turns. Every way out of continueBuild that ends the build must take the count back.
  ++building_;
  continueBuild(std::move(build));
}

void FileSystemTreeController::continueBuild(std::shared_ptr<NodeBuild> build) {
  // Looked up anew each turn, since between turns the tree may have been rebuilt or this folder
  // removed.
  TreeViewNode* folder = build->generation == loader_.generation() ? model_.nodeForPath(build->path) : nullptr;
  if (!folder) {
    --building_;
    return;
  }
  const bool isHome = !options_.forms.homeFolder.empty() && build->path == options_.forms.homeTreePath();
  const auto& defaults = options_.forms.homeRuleFolders;
  const auto& entries = build->listing.entries;
  // With 5000 entries and 2000 per turn, the shares end at 2000, 4000 and 5000. The lower bound of
  // 1 keeps a setting of 0 from queuing turns that get nowhere.
  const std::size_t end = std::min(entries.size(), build->next + std::max<std::size_t>(options_.nodesPerTurn, 1));
  for (; build->next < end; ++build->next) {
    const FolderEntry& entry = entries[build->next];
    if (!build->made.empty() && build->made.contains(platform::Paths::join(build->path, entry.name))) continue;
    // The node must be made before the home test below: a default folder gets no row under the
    // home, but showDefaultFoldersAtTop later finds its node by path.
    TreeNodePtr child = childFor(*folder, build->path, entry);
    // The home's default folders are shown at the top level only.
    if (isHome && std::find(defaults.begin(), defaults.end(), entry.name) != defaults.end()) continue;
    build->children.push_back(std::move(child));
  }
  if (build->next < entries.size()) {
    // The block may run after the controller is gone, so it tests alive before it touches any
    // member. Both happen on the main thread, so the controller cannot go between the test and the
    // call.
    std::weak_ptr<bool> alive = alive_;
    toMain_([this, alive, build]() mutable {
      if (!alive.expired()) continueBuild(std::move(build));
    });
    return;
  }
  --building_;
  std::vector<TreeNodePtr> children = std::move(build->children);
  // Rows added while the load ran (a dropped path) stay.
  if (!folder->childNodes().empty()) {
    // Compared by node and not by name: childFor hands back the existing node for a known path, so
    // a dropped row that was also listed is not added twice.
    const std::set<const TreeViewNode*> made = [&] {
      std::set<const TreeViewNode*> nodes;
      for (const auto& child : children) nodes.insert(child.get());
      return nodes;
    }();
    for (const auto& kept : folder->childNodes())
      if (!made.contains(kept.get())) children.push_back(kept);
  }
  if (build->history) children = TreeViewController::sortArray(children, ascending_, sortKey_);
  listener_->changeChildren(folder, [&] {
    // The loading mark falls within the announced change, so the placeholder row gives way to the
    // real rows in one step.
    loading_.erase(folder);
    folder->setChildren(std::move(children));
  });
  // This and the walk home come after setChildren, because both rely on the folder's new rows or
  // nodes.
  if (build->listing.namesOnDisk == 1) checkSingleChildParents(*folder);
  continueTowardHome(build->path);
  fstree_detail::trace(platform::format("The %@ set's tree shows the folder %@ opened \n",
                                        std::string(options_.tree == BackupSetTree::kLocal ? "local" : "online"),
                                        realPath(build->path)));
}

// A folder whose only entry on disk is checked is checked too, and so is each parent above that holds that
// one child and nothing else on disk. A parent's rows leave out hidden and never-offered entries and the
// home's default folders shown at the top, so one row alone says nothing of what the folder holds; and a
// member that is gone from disk is no entry of it.
void FileSystemTreeController::checkSingleChildParents(TreeViewNode& folder) {
  // Say "c" is checked and alone in "b", and "b" alone in "a". Then "b" and "a" are both checked,
  // and the climb ends at the first parent with a second row or a second entry on disk. The root
  // is left as it is.
  const TreeViewNode* only = nullptr;
  for (const auto& child : folder.childNodes()) {
    if (child->isHistorySet()) continue;
    if (only) return;
    only = child.get();
  }
  if (!only || only->checkState() != kChecked) return;
  bool changed = false;
  for (TreeNodePtr current = folder.shared_from_this(); current && current != model_.mRootItem();
       current = current->parent()) {
    // The folder itself skips the disk test, since its fresh listing has just counted one name;
    // the parents were listed earlier and are looked at again.
    if (current.get() != &folder &&
        (current->childNodes().size() != 1 || !fstree_detail::holdsOneEntry(realPath(current->fullPath()))))
      break;
    if (current->checkState() != kChecked) {
      current->setCheckBoxState(kChecked);
      changed = true;
    }
  }
  if (changed) listener_->marksChanged();
}

void FileSystemTreeController::continueTowardHome(const std::string& loadedPath) {
  if (!walkTowardHome_) return;
  const auto at = std::find(homeHierarchy_.begin(), homeHierarchy_.end(), loadedPath);
  if (at == homeHierarchy_.end()) return;
  // The home has been read and the walk is over. The flag falls first, so reading the home again
  // on its own does not repeat this step.
  if (std::next(at) == homeHierarchy_.end()) {
    walkTowardHome_ = false;
    showDefaultFoldersAtTop();
    return;
  }
  TreeViewNode* next = model_.nodeForPath(*std::next(at));
  // startLoad ignores a folder that is already being read, and the end of that load carries the
  // walk on. A folder already expanded is passed over at once; each call moves one step down the
  // list, so the recursion ends at the home.
  if (next && !next->isExpanded()) {
    startLoad(next);
  } else {
    continueTowardHome(*std::next(at));
  }
}

void FileSystemTreeController::showDefaultFoldersAtTop() {
  TreeViewNode* root = model_.mRootItem().get();
  const std::string home = options_.forms.homeTreePath();
  std::vector<TreeNodePtr> shown;
  for (const auto& name : options_.forms.homeRuleFolders) {
    // The nodes keep the home as their parent and are merely listed below the root too. They stand
    // ahead of the volumes, in the order of homeRuleFolders; a name without a node is left out.
    TreeViewNode* node = model_.nodeForPath(platform::Paths::join(home, name));
    if (node && !topLevel_.contains(node)) shown.push_back(node->shared_from_this());
  }
  if (shown.empty()) return;
  listener_->changeChildren(root, [&] {
    auto& children = root->children();
    children.insert(children.begin(), shown.begin(), shown.end());
    for (const auto& node : shown) topLevel_.insert(node.get());
  });
}

// --- Marks and sorting ---

bool FileSystemTreeController::toggleExclusion(TreeViewNode* node) {
  if (!node || node == model_.mDummyNode().get() || node == model_.mRootItem().get()) return false;
  const std::string real = realPath(node->fullPath());
  const bool excluded = !node->isExcluded();
  // The host decides first: if it refuses, no mark has been touched and the rows still agree with
  // the exclusions.
  if (!host_.setExcludedPath(real, excluded)) return false;
  // A row excluded with its folder, or by an entry above it, keeps its mark: the backup still leaves it out.
  const TreeNodePtr parent = node->parent();
  node->setIsExcluded(excluded || (parent && parent->isExcluded()) || host_.isExcludedPath(real));
  markExcludedBelow(*node);
  listener_->marksChanged();
  return true;
}

void FileSystemTreeController::exclusionsChangedElsewhere(const std::vector<std::string>& added,
                                                          const std::vector<std::string>& removed) {
  // The host must know the changes before markExcludedBelow asks it about each row. Additions come
  // last, so a path in both lists ends up excluded.
  for (const std::string& path : removed) host_.noteExclusion(path, false);
  for (const std::string& path : added) host_.noteExclusion(path, true);
  markExcludedBelow(*model_.mRootItem());
  listener_->marksChanged();
}

// The loaded rows below take their mark from their parent or from the lists.
void FileSystemTreeController::markExcludedBelow(TreeViewNode& node) {
  // A child is marked before it is put on the stack, so its own children see the new mark. The
  // explicit stack spares deep trees a deep recursion.
  std::vector<TreeViewNode*> pending{&node};
  while (!pending.empty()) {
    TreeViewNode* current = pending.back();
    pending.pop_back();
    for (const auto& child : current->childNodes()) {
      child->setIsExcluded(current->isExcluded() || host_.isExcludedPath(realPath(child->fullPath())));
      if (!child->childNodes().empty()) pending.push_back(child.get());
    }
  }
}

void FileSystemTreeController::toggle(TreeViewNode* node) {
  if (!node || node == model_.mDummyNode().get()) return;
  // Must come before the toggle: handleTimeMachineNode reads the state the node has before the
  // click and works out from it what the click will do.
  if (node->relativePath() == TimeMachineList::kFolderName) handleTimeMachineNode(*node);
  // The model asks for the redraw itself (reloadData).
  model_.toggleCheckboxStateforNode(node);
}

void FileSystemTreeController::handleTimeMachineNode(const TreeViewNode& node) {
  // The list holds real paths and is matched whole, so a folder of the same name elsewhere stays listed.
  TimeMachineList list(host_.timeMachineListPath());
  const std::string path = realPath(node.fullPath());
  // Checked now means about to be unticked, so the path leaves the list; an unchecked or mixed
  // node's path joins it.
  if (node.checkState() == TreeViewNode::kChecked)
    list.remove(path);
  else
    list.add(path);
  host_.timeMachineListChanged();
}

void FileSystemTreeController::handleTimeMachinePath(const std::string& path) {
  if (platform::Paths::lastComponent(path) != TimeMachineList::kFolderName) return;
  TimeMachineList(host_.timeMachineListPath()).remove(path);
  host_.timeMachineListChanged();
}

void FileSystemTreeController::handleTimeMachine() {
  // The host hears of it only when clear reports true, unlike the removal of a single path, which
  // is always passed on.
  if (TimeMachineList(host_.timeMachineListPath()).clear()) host_.timeMachineListChanged();
}

void FileSystemTreeController::sortBy(TreeSortKey key, bool ascending) {
  // Key and direction are kept for later loads, since startLoad copies them into its request and
  // the worker sorts by them.
  sortKey_ = key;
  ascending_ = ascending;
  model_.setSortKey(key);
  listener_->resetAll([&] {
    TreeViewNode* root = model_.mRootItem().get();
    if (!root) return;
    // The default folders stay first; the volumes are sorted after them.
    std::vector<TreeNodePtr> top, volumes;
    for (const auto& child : root->childNodes()) (topLevel_.contains(child.get()) ? top : volumes).push_back(child);
    for (const auto& volume : volumes) model_.sortNodeRecursively(volume.get(), ascending, key);
    // The default folders are sorted below on their own, because the home's rows leave them out
    // and sorting the volumes would not reach them.
    for (const auto& folder : top) model_.sortNodeRecursively(folder.get(), ascending, key);
    volumes = TreeViewController::sortArray(volumes, ascending, key);
    top.insert(top.end(), volumes.begin(), volumes.end());
    root->setChildren(std::move(top));
  });
}

// --- Set changes from elsewhere ---

void FileSystemTreeController::removeNodesWithPathArray(const std::vector<std::string>& paths) {
  listener_->resetAll([&] { model_.removeNodesWithPathArray(paths); });
}

void FileSystemTreeController::addPathForBackup(const std::string& path, bool /*shouldSave*/) {
  const auto tree = files_.treePathForStoredPath(path);
  if (!tree) return;
  // The device test takes the path as dropped, while the model is given the tree's form of it.
  if (!offersDevice(path)) {
    fstree_detail::trace(platform::format("A dropped path on a network or USB volume is not added : %@ \n", path));
    return;
  }
  listener_->resetAll([&] { model_.addNodeWithPath(*tree, kChecked, true, "-", "", ""); });
}

void FileSystemTreeController::refreshNode(TreeViewNode* node) {
  const auto& forms = options_.forms;
  const std::string home = forms.homeFolder.empty() ? std::string() : forms.homeTreePath();
  const std::string path = node ? node->fullPath() : std::string();
  // These folders carry the walk to the home and the default folders shown at the top, so
  // replacing just their own rows would not do. A null node rebuilds everything too.
  if (!node || path == forms.startupTreePath() || (!home.empty() && (path == home || path == platform::Paths::parent(home)))) {
    loadDataFromDisk();
    return;
  }
  if (node->isAFile() || !node->isExpanded() || loading_.contains(node)) {
    fetchChildren(node);
    return;
  }
  // The checked rows below go back to the stored set as the topmost of them, and leave the tree.
  auto& map = model_.mMapTable();
  const std::string prefix = path + "/";
  // The map is ordered by path, so all nodes below the folder lie side by side. The slash in the
  // prefix leaves out the folder itself and a neighbour such as "docs2".
  auto first = map.lower_bound(prefix);
  auto last = first;
  while (last != map.end() && last->first.starts_with(prefix)) {
    const TreeNodePtr parent = last->second->parent();
    // With "docs" mixed and "docs/a" and "docs/a/x" checked, only "docs/a" is stored; "x" gets its
    // mark from "a" when it is read again. Below a checked folder nothing needs storing, as the
    // new rows inherit from it.
    if (last->second->checkState() == kChecked && (!parent || parent->checkState() != kChecked))
      model_.storedPaths().insert(last->first);
    loading_.erase(last->second.get());
    ++last;
  }
  listener_->changeChildren(node, [&] {
    // Clearing the expanded mark makes the folder count as unread again. The nodes leave the map
    // as well, or childFor would find and reuse them.
    map.erase(first, last);
    node->setChildren({});
    node->setIsExpanded(false);
  });
  startLoad(node);
}

void FileSystemTreeController::getFolderSize(TreeViewNode* node) {
  if (!node || node == model_.mRootItem().get() || node == model_.mDummyNode().get()) return;
  const std::string treePath = node->fullPath();
  const std::string real = realPath(treePath);
  node->setFileSize("Calculating...");
  listener_->nodeChanged(node);
  const auto volumes = mountedVolumePaths();
  // A volume's figure is written in another format than a folder's, so the kind is settled here,
  // where the mounted volumes may be asked for.
  const bool volume = real == "/" || std::find(volumes.begin(), volumes.end(), real) != volumes.end();
  const std::uint64_t generation = loader_.generation();
  std::weak_ptr<bool> alive = alive_;
  FolderLoader::Runner toMain = toMain_;
  // The worker uses copies alone and touches no member; this is used again only back on the main
  // loop, after the alive test. A folder whose size cannot be had is shown as 0 bytes.
  sizeWorker_([this, alive, toMain, generation, treePath, real, volume] {
    const auto bytes = velmor::DKUtility::getFolderSize(real);
    const std::string text =
        volume ? velmor::DKUtility::formatedFileSizeAsString(bytes)
               : velmor::DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(static_cast<std::int64_t>(bytes.value_or(0))));
    toMain([this, alive, generation, treePath, text] {
      if (alive.expired() || generation != loader_.generation()) return;
      if (TreeViewNode* found = model_.nodeForPath(treePath)) {
        found->setFileSize(text);
        listener_->nodeChanged(found);
      }
    });
  });
}

void FileSystemTreeController::dropPaths(const std::vector<std::string>& paths) {
  // The host is asked once for the whole drop, and not at all when it is empty.
  if (paths.empty() || !host_.confirmDrop()) return;
  for (const auto& path : paths) addPathForBackup(path, true);
}

void FileSystemTreeController::saveBackupSetForSizeCalculation(const std::vector<std::string>& set,
                                                               bool isNetworkDrive) {
  files_.saveBackupSetForSizeCalculation(set, isNetworkDrive);
}

}  // namespace velmor::app
