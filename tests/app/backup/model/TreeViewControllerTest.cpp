/*
 * Drives the checkbox tree model through clicks, additions, removals and sorting, and checks node
 * marks, the stored path set and the calls made to its owner. Selection lives in two places: nodes
 * carry checked, unchecked or mixed marks, while chosen paths without a loaded node are kept as
 * strings in the backup set. A click spreads down to loaded descendants and up to ancestors, and
 * getBackupSet() combines nodes and stored paths. The fixture sets owner, root and placeholder
 * before each test; tests that depend on home-folder or start-up volume rules switch on the local
 * forms first.
 */
#include <gtest/gtest.h>

#include "app/backup/model/TreeViewController.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using PathSet = TreeViewController::PathSet;
constexpr std::int64_t kOn = TreeViewNode::kChecked;
constexpr std::int64_t kOff = TreeViewNode::kUnchecked;
constexpr std::int64_t kMix = TreeViewNode::kMixed;

// Counts the model's callbacks, so a test can tell an ordinary save from an empty one and see
// whether a reload or a cancel was asked for. clickSaver stands for owners that want a save after
// each toggle.
struct RecordingOwner : TreeViewControllerProtocol {
  int reloads = 0;
  int saves = 0;
  int emptySaves = 0;
  bool cancelled = false;
  bool clickSaver = false;
  void saveDataToDisk() override { ++saves; }
  void saveEmptyDataToDisk() override { ++emptySaves; }
  void setmCancelOperation(bool cancel) override { cancelled = cancel; }
  void reloadData() override { ++reloads; }
  bool savesAfterEveryClick() const override { return clickSaver; }
};

// Gives each test a fresh model with the root "/vol" and the placeholder. The helpers append nodes
// directly instead of calling addNodeWithPath(), so a tree can be arranged without that method's
// saves and mark changes.
class TreeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setDelegate(&owner);
    model.setRootNodeWithPath("/vol");
    model.setDummyNodeWithMessage("Loading...");
  }
  // The local disk tree's forms: volumes root "/vol", start-up volume "Disk".
  void makeLocal(std::string home = "/home/anna") {
    LocalTreeForms forms;
    forms.volumesRoot = "/vol";
    forms.startupVolumeName = "Disk";
    forms.homeFolder = std::move(home);
    forms.mountedVolumes = [] { return std::vector<std::string>{"/", "/vol/USB"}; };
    model.setLocalTree(forms);
  }
  // A node below an existing one; the parent counts as loaded.
  TreeViewNode* add(std::string_view path, std::int64_t state, bool isDir = true) {
    TreeViewNode* parent = model.nodeForPath(platform::Paths::parent(path));
    EXPECT_NE(parent, nullptr) << path;
    // Calling children() is what marks the parent as loaded; childNodes() would not. Without this,
    // a push-down would stop at the parent.
    parent->children();
    auto node =
        TreeViewNode::create(path, parent->shared_from_this(), state, isDir, "", "", "", &model.mMapTable());
    parent->appendChild(node);
    // The local shared pointer ends here, so the raw pointer stays valid only while the tree or
    // the map holds the node.
    return node.get();
  }
  // Every missing node on the way to the path, in the given state.
  TreeViewNode* chain(std::string_view path, std::int64_t state) {
    std::string sofar = "/vol";
    TreeViewNode* node = model.mRootItem().get();
    // Skips the five characters of "/vol/", so the path must lie below the root. "/vol/Disk/home"
    // leaves "Disk/home" and visits "/vol/Disk", then "/vol/Disk/home".
    for (std::string_view rest = path.substr(5); !rest.empty();) {
      const auto slash = rest.find('/');
      sofar += "/" + std::string(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      // Nodes that already exist keep their state; only new ones receive the given one.
      node = model.nodeForPath(sofar) ? model.nodeForPath(sofar) : add(sofar, state);
    }
    return node;
  }
  std::int64_t state(std::string_view path) const {
    const TreeViewNode* node = model.nodeForPath(path);
    return node ? node->checkState() : 99;
  }

  // Declared before the model and therefore destroyed after it, since the model is given the
  // owner's address.
  RecordingOwner owner;
  TreeViewController model;
};

// One click: the marks of a parent and its two children beforehand, then the marks expected on the
// clicked node and the parent. The sibling must keep its mark.
struct ToggleCase {
  const char* name;
  std::int64_t parent, node, sibling;
  std::int64_t nodeAfter, parentAfter;
};

TEST_F(TreeModel, ToggleByParentState) {
  // An unchecked node under a mixed parent with a checked sibling becomes checked, which leaves
  // both children checked and so checks the parent; with an unchecked sibling the parent stays
  // mixed. Three pairings leave both marks as they are: checked or mixed under unchecked, and
  // mixed under checked.
  const ToggleCase cases[] = {
      {"uncheck under checked", kOn, kOn, kOn, kOff, kMix},
      {"check under unchecked, sibling off", kOff, kOff, kOff, kOn, kMix},
      {"check under unchecked, sibling on", kOff, kOff, kOn, kOn, kOn},
      {"check under mixed, last one", kMix, kOff, kOn, kOn, kOn},
      {"check under mixed, sibling off", kMix, kOff, kOff, kOn, kMix},
      {"mixed under mixed", kMix, kMix, kOn, kOn, kOn},
      {"check under checked", kOn, kOff, kOn, kOn, kOn},
      {"uncheck under mixed, last one", kMix, kOn, kOff, kOff, kOff},
      {"uncheck under mixed, sibling on", kMix, kOn, kOn, kOff, kMix},
      {"checked under unchecked stays", kOff, kOn, kOff, kOn, kOff},
      {"mixed under checked stays", kOn, kMix, kOn, kMix, kOn},
      {"mixed under unchecked stays", kOff, kMix, kOff, kMix, kOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the tree, because marks left by the previous click would change the
    // starting states.
    model.clearAllNodes();
    model.setRootNodeWithPath("/vol");
    add("/vol/p", c.parent);
    TreeViewNode* node = add("/vol/p/n", c.node);
    add("/vol/p/s", c.sibling);
    const int reloads = owner.reloads;
    model.toggleCheckboxStateforNode(node);
    EXPECT_EQ(state("/vol/p/n"), c.nodeAfter);
    EXPECT_EQ(state("/vol/p"), c.parentAfter);
    EXPECT_EQ(state("/vol/p/s"), c.sibling);
    EXPECT_EQ(state("/vol"), kMix);  // the root always ends mixed
    // One reload is expected even from the cases whose marks do not change.
    EXPECT_EQ(owner.reloads, reloads + 1);
  }
}

TEST_F(TreeModel, MixedAboveOnceOneAncestorIsMixed) {
  add("/vol/a", kOn);
  add("/vol/a/b", kOn);
  add("/vol/a/c", kOn);
  TreeViewNode* leaf = add("/vol/a/b/leaf", kOn);
  add("/vol/a/b/other", kOn);
  model.toggleCheckboxStateforNode(leaf);
  EXPECT_EQ(state("/vol/a/b"), kMix);
  EXPECT_EQ(state("/vol/a"), kMix);
}

TEST_F(TreeModel, HomeFolderFollowsItsDefaultFolders) {
  makeLocal();
  chain("/vol/Disk/home/anna", kMix);
  for (const char* name : {"Desktop", "Documents", "Music"})
    add(std::string("/vol/Disk/home/anna/") + name, kOn);
  TreeViewNode* other = add("/vol/Disk/home/anna/other", kOff);

  // Pictures has no node: the home stays mixed although every child it has is checked.
  model.toggleCheckboxStateforNode(other);
  EXPECT_EQ(state("/vol/Disk/home/anna/other"), kOn);
  EXPECT_EQ(state("/vol/Disk/home/anna"), kMix);

  // Unchecks the folder again, so that the next click is a check made with Pictures present, the
  // one difference from the first click.
  model.toggleCheckboxStateforNode(other);
  add("/vol/Disk/home/anna/Pictures", kOn);
  model.toggleCheckboxStateforNode(other);
  EXPECT_EQ(state("/vol/Disk/home/anna"), kOn);

  // Without the local forms the same tree checks its folder like any other.
  model.setLocalTree(std::nullopt);
  model.nodeForPath("/vol/Disk/home/anna/Pictures")->setCheckBoxState(kOff);
  model.nodeForPath("/vol/Disk/home/anna")->setCheckBoxState(kMix);
  model.toggleCheckboxStateforNode(model.nodeForPath("/vol/Disk/home/anna/Pictures"));
  EXPECT_EQ(state("/vol/Disk/home/anna"), kOn);
}

TEST_F(TreeModel, UncheckStopsAtTheHomeWhileADefaultFolderIsChosen) {
  makeLocal();
  chain("/vol/Disk/home/anna", kMix);
  model.nodeForPath("/vol/Disk")->setCheckBoxState(kMix);
  add("/vol/Disk/home/anna/Music", kOn);
  add("/vol/Disk/home/anna/Documents", kMix);
  add("/vol/Disk/home/anna/Documents/a", kOn);
  TreeViewNode* b = add("/vol/Disk/home/anna/Documents/b", kOn);
  // Cleared directly rather than by a click, leaving b as the last checked child of Documents.
  // Unchecking b then turns Documents off, while the checked Music keeps the home mixed.
  model.nodeForPath("/vol/Disk/home/anna/Documents/a")->setCheckBoxState(kOff);
  model.toggleCheckboxStateforNode(b);
  EXPECT_EQ(state("/vol/Disk/home/anna/Documents"), kOff);
  EXPECT_EQ(state("/vol/Disk/home/anna"), kMix);  // kept: the walk ends at the home
  EXPECT_EQ(state("/vol/Disk/home"), kMix);
}

TEST_F(TreeModel, PushDownReachesLoadedNodesOnly) {
  add("/vol/a", kOff);
  add("/vol/a/b", kOff);
  add("/vol/a/b/c", kOff, false);
  TreeViewNode* a = model.nodeForPath("/vol/a");
  // d's child exists but no load was ever asked for d.
  auto d =
      TreeViewNode::create("/vol/a/d", a->shared_from_this(), kOff, true, "", "", "", &model.mMapTable());
  a->appendChild(d);
  auto e = TreeViewNode::create("/vol/a/d/e", d, kOff, true, "", "", "", &model.mMapTable());
  d->appendChild(e);
  // Appending a child does not count as a load, so d enters the click unloaded: the check reaches
  // d itself but not e.
  ASSERT_FALSE(d->isExpanded());

  model.toggleCheckboxStateforNode(a);
  EXPECT_EQ(state("/vol/a/b"), kOn);
  EXPECT_EQ(state("/vol/a/b/c"), kOn);
  EXPECT_EQ(state("/vol/a/d"), kOn);
  EXPECT_EQ(state("/vol/a/d/e"), kOff);
  // Reading children for display does not count as a load.
  EXPECT_FALSE(d->isExpanded());
  EXPECT_EQ(d->childNodes().size(), 1u);
}

TEST_F(TreeModel, ToggleDropsStoredPathsBeneathOrItsOwn) {
  add("/vol/a", kMix);
  TreeViewNode* b = add("/vol/a/b", kOff);
  // "/vol/a/bc" shares only leading characters with "/vol/a/b" and does not lie beneath it, so it
  // has to survive the click.
  model.setBackupSet({"/vol/a/b", "/vol/a/bc"});
  model.toggleCheckboxStateforNode(b);
  EXPECT_EQ(model.mBackupSet(), (PathSet{"/vol/a/bc"}));

  // This time stored paths lie beneath b: those two go and b's own entry stays.
  model.setBackupSet({"/vol/a/b", "/vol/a/b/c", "/vol/a/b/d/e"});
  model.toggleCheckboxStateforNode(b);
  EXPECT_EQ(model.mBackupSet(), (PathSet{"/vol/a/b"}));
}

TEST_F(TreeModel, RestoreOwnersSaveAfterEveryClick) {
  TreeViewNode* a = add("/vol/a", kOff);
  model.toggleCheckboxStateforNode(a);
  EXPECT_EQ(owner.saves, 0);
  owner.clickSaver = true;
  model.toggleCheckboxStateforNode(a);
  EXPECT_EQ(owner.saves, 1);
}

TEST_F(TreeModel, BackupSetOfNodesAndStoredPaths) {
  makeLocal();
  EXPECT_EQ(model.getBackupSet(), PathSet{});
  model.setBackupSet({"/vol"});
  EXPECT_EQ(model.getBackupSet(), (PathSet{"/vol"}));  // a lone stored volumes root is kept
  model.setBackupSet({"/vol", "/vol/Disk/x"});
  EXPECT_EQ(model.getBackupSet(), (PathSet{"/vol/Disk/x"}));

  model.setBackupSet({});
  add("/vol/a", kOn);
  add("/vol/a/b", kOn);
  TreeViewNode* loading = model.mDummyNode().get();
  loading->setCheckBoxState(kOn);  // checked through a push-down
  // b is checked too, but a already covers it, and the checked placeholder is left out.
  EXPECT_EQ(model.getBackupSet(), (PathSet{"/vol/a"}));
  ASSERT_TRUE(model.getAllSelectedNode().has_value());
  EXPECT_EQ(model.getAllSelectedNode()->size(), 1u);
  model.nodeForPath("/vol/a")->setCheckBoxState(kOff);
  model.nodeForPath("/vol/a/b")->setCheckBoxState(kOff);
  // The placeholder is still checked here, so the empty answer shows that it does not count as a
  // selection.
  EXPECT_EQ(model.getAllSelectedNode(), std::nullopt);
}

TEST_F(TreeModel, MaskedBackupSetGivesRealPaths) {
  makeLocal();
  add("/vol/Disk", kMix);
  add("/vol/USB", kMix);
  add("/vol/USB/a", kOn);
  // chain() checks home, anna and Docs but leaves the existing Disk mixed; the next two lines set
  // the folders back to mixed so that only Docs is chosen.
  chain("/vol/Disk/home/anna/Docs", kOn);
  model.nodeForPath("/vol/Disk/home")->setCheckBoxState(kMix);
  model.nodeForPath("/vol/Disk/home/anna")->setCheckBoxState(kMix);
  // Checked but flagged as history, so "/gone" must not appear in the masked set.
  add("/vol/Disk/gone", kOn)->setIsHistorySet(true);
  // Only the leading start-up prefix becomes "/".
  model.setBackupSet({"/vol/Disk/data/vol/Disk/x"});
  EXPECT_EQ(model.getMaskedBackupSet(), (PathSet{"/data/vol/Disk/x", "/home/anna/Docs", "/vol/USB/a"}));

  model.clearAllNodes();
  model.setRootNodeWithPath("/vol");
  model.setBackupSet({});
  EXPECT_EQ(model.getMaskedBackupSet(), PathSet{});
  add("/vol/Disk", kOn);
  EXPECT_EQ(model.getMaskedBackupSet(), (PathSet{"/"}));

  model.nodeForPath("/vol/Disk")->setCheckBoxState(kOff);
  model.setBackupSet({"/vol"});
  EXPECT_EQ(model.getMaskedBackupSet(), (PathSet{"/", "/vol/USB"}));  // the mounted volumes
  // With a more specific path stored, the volumes root no longer expands to the mounted volumes;
  // only "/vol/Disk/x" remains, as "/x".
  model.setBackupSet({"/vol", "/vol/Disk/x"});
  EXPECT_EQ(model.getMaskedBackupSet(), (PathSet{"/x"}));
}

TEST_F(TreeModel, AddingBelowTheRootOnlyStoresThePath) {
  // Only the first level below the root gets a node, mixed because the chosen folder lies deeper.
  // The full path is stored without its trailing slash.
  model.addNodeWithPath("/vol/Disk/x/y/", kOn, true, "", "", "");
  ASSERT_NE(model.nodeForPath("/vol/Disk"), nullptr);
  EXPECT_EQ(state("/vol/Disk"), kMix);
  EXPECT_EQ(model.nodeForPath("/vol/Disk/x"), nullptr);
  EXPECT_EQ(model.mBackupSet(), (PathSet{"/vol/Disk/x/y"}));
  EXPECT_EQ(owner.saves, 1);

  // Below a stored path nothing changes and nothing is saved.
  model.addNodeWithPath("/vol/Disk/x/y/z/w", kOn, true, "", "", "");
  EXPECT_EQ(model.mBackupSet(), (PathSet{"/vol/Disk/x/y"}));
  EXPECT_EQ(owner.saves, 1);
}

TEST_F(TreeModel, AddingBelowAFolderNode) {
  add("/vol/a", kOff)->children();
  // Loaded parent: a node appears and the parent turns mixed.
  model.addNodeWithPath("/vol/a/b", kOn, true, "", "", "");
  EXPECT_EQ(state("/vol/a/b"), kOn);
  // b is the only child and checked, yet a turns mixed rather than checked: an addition does not
  // work out the parent's mark from its children as a click does.
  EXPECT_EQ(state("/vol/a"), kMix);

  // Unloaded parent: the path is stored instead, replacing the stored paths beneath it.
  auto c = TreeViewNode::create("/vol/a/c", model.nodeForPath("/vol/a")->shared_from_this(), kOff, true, "",
                                "", "", &model.mMapTable());
  model.nodeForPath("/vol/a")->appendChild(c);
  model.additemToBackupSet("/vol/a/c/d/e");
  model.addNodeWithPath("/vol/a/c/d", kOn, true, "", "", "");
  EXPECT_EQ(model.nodeForPath("/vol/a/c/d"), nullptr);
  EXPECT_EQ(model.mBackupSet(), (PathSet{"/vol/a/c/d"}));
  EXPECT_EQ(state("/vol/a/c"), kMix);

  // A history path joins checked; history paths beneath a new node become stored paths.
  model.setHistorySet({"/vol/a/h", "/vol/a/k/old"});
  model.addNodeWithPath("/vol/a/h", kOff, true, "", "", "");
  EXPECT_EQ(state("/vol/a/h"), kOn);
  model.addNodeWithPath("/vol/a/k", kOff, true, "", "", "");
  // k itself was not in the history set, only a path beneath it, so k becomes mixed instead of
  // checked and that path moves to the backup set.
  EXPECT_EQ(state("/vol/a/k"), kMix);
  EXPECT_TRUE(model.mBackupSet().contains("/vol/a/k/old"));
  EXPECT_TRUE(model.getHistorySet().empty());

  // An existing unchecked node is toggled.
  model.nodeForPath("/vol/a/b")->setCheckBoxState(kOff);
  model.addNodeWithPath("/vol/a/b", kOn, true, "", "", "");
  EXPECT_EQ(state("/vol/a/b"), kOn);
}

TEST_F(TreeModel, RemovingAStoredPathClearsMarksNothingElseJustifies) {
  add("/vol/a", kMix);
  auto b = TreeViewNode::create("/vol/a/b", model.nodeForPath("/vol/a")->shared_from_this(), kMix, true, "",
                                "", "", &model.mMapTable());
  // b is left unloaded, so its mixed mark rests on the two stored paths alone.
  model.nodeForPath("/vol/a")->appendChild(b);
  model.setBackupSet({"/vol/a/b/x", "/vol/a/b/y"});
  model.removeNodeWithPath("/vol/a/b/x");
  EXPECT_EQ(state("/vol/a/b"), kMix);  // y still lies beneath
  // With the last stored path gone, nothing supports b's mark, and clearing b removes a's only
  // reason as well. The trailing slash is ignored.
  model.removeNodeWithPath("/vol/a/b/y/");
  EXPECT_EQ(state("/vol/a/b"), kOff);
  EXPECT_EQ(state("/vol/a"), kOff);
  EXPECT_EQ(state("/vol"), kMix);  // the walk ends below the root
  EXPECT_TRUE(model.mBackupSet().empty());
  EXPECT_EQ(owner.saves, 2);

  // A folder whose other row is ticked keeps its mixed mark when a stored path below it leaves.
  add("/vol/c", kMix);
  add("/vol/c/ticked", kOn);
  add("/vol/c/unread", kMix);  // its rows never read
  model.setBackupSet({"/vol/c/unread/z"});
  model.removeNodeWithPath("/vol/c/unread/z");
  EXPECT_EQ(state("/vol/c/unread"), kOff);
  EXPECT_EQ(state("/vol/c"), kMix);
  EXPECT_EQ(model.getBackupSet(), PathSet{"/vol/c/ticked"});
}

TEST_F(TreeModel, RemovingStartupPathsByTheirRealPaths) {
  testsupport::TempDir home;
  makeLocal(home.path());
  // Prefixing the real temporary folder with "/vol/Disk" gives its tree path, so the model can map
  // it back and look for it on disk.
  const std::string homeTree = "/vol/Disk" + home.path();
  chain(homeTree, kMix);
  TreeViewNode* kept = add(homeTree + "/kept", kOn);
  add(homeTree + "/gone", kOn);
  add(homeTree + "/other", kOn);
  // Makes kept exist on disk; gone has only a node, and stored has neither a node nor a file. This
  // difference decides which stored paths leave.
  home.write("kept/f", "x");
  model.setBackupSet({homeTree + "/kept", homeTree + "/gone", homeTree + "/stored"});
  const int reloads = owner.reloads;

  model.removeNodesWithPathArray({home.path() + "/kept/", home.path() + "/gone", home.path() + "/stored"});
  EXPECT_EQ(state(homeTree + "/kept"), kOff);
  EXPECT_EQ(state(homeTree + "/gone"), kOff);
  EXPECT_EQ(state(homeTree + "/other"), kOn);
  EXPECT_EQ(state(homeTree), kMix);
  // A node's own stored path goes only when nothing exists there on disk.
  EXPECT_EQ(model.mBackupSet(), (PathSet{homeTree + "/kept"}));
  // Three removals share one reload.
  EXPECT_EQ(owner.reloads, reloads + 1);
  EXPECT_GE(owner.saves, 1);
  EXPECT_FALSE(kept->isAFile());
}

TEST_F(TreeModel, DeletingTheOnlyGrandchildEmptiesTheModel) {
  makeLocal();
  add("/vol/Disk", kMix);
  add("/vol/Disk/x", kOn);
  model.setBackupSet({"/vol/Disk/y"});
  model.setHistorySet({"/vol/Disk/z"});
  // The placeholder's key deletes nothing.
  model.deleteNodeFromTreeWithPath("Loading...");
  EXPECT_NE(model.nodeForPath("/vol/Disk/x"), nullptr);
  EXPECT_EQ(model.mBackupSet().size(), 1u);

  // x is the root's only grandchild, so deleting it in the local tree empties the root, the map
  // and both path sets, and tells the owner to cancel. The stored y and the history entry do not
  // prevent this.
  model.deleteNodeFromTreeWithPath("/vol/Disk/x");
  EXPECT_EQ(model.mRootItem(), nullptr);
  EXPECT_TRUE(model.mMapTable().empty());
  EXPECT_TRUE(model.mBackupSet().empty());
  EXPECT_TRUE(model.getHistorySet().empty());
  EXPECT_TRUE(owner.cancelled);

  // Another tree (a restore tree's root) keeps its root and loads on.
  owner.cancelled = false;
  model.setRootNodeWithPath("/");
  add("/x", kOn);
  model.deleteNodeFromTreeWithPath("/x");
  ASSERT_NE(model.mRootItem(), nullptr);
  EXPECT_TRUE(model.mRootItem()->childNodes().empty());
  EXPECT_FALSE(owner.cancelled);
}

TEST_F(TreeModel, DeletingANodeKeepsItsSiblings) {
  add("/vol/a", kMix);
  add("/vol/a/b", kOn);
  add("/vol/a/b/c", kOn);
  add("/vol/a/d", kOff);
  // b goes with its whole subtree, so the map must lose c too; otherwise a lookup could still
  // return a node that is no longer in the tree.
  model.deleteNodeFromTreeWithPath("/vol/a/b");
  EXPECT_EQ(model.nodeForPath("/vol/a/b"), nullptr);
  EXPECT_EQ(model.nodeForPath("/vol/a/b/c"), nullptr);
  EXPECT_EQ(model.nodeForPath("/vol/a")->childNodes().size(), 1u);
  EXPECT_EQ(state("/vol/a"), kOff);  // recomputed as the checked child was unchecked
  EXPECT_FALSE(owner.cancelled);
}

TEST_F(TreeModel, RemoveAllClearsMarksAndKeepsNodes) {
  add("/vol/a", kOn);
  model.setBackupSet({"/vol/b"});
  // The nodes stay and only their marks and the stored paths go; the owner hears of it through its
  // separate empty save.
  model.removeAllNode();
  EXPECT_EQ(state("/vol/a"), kOff);
  EXPECT_TRUE(model.mBackupSet().empty());
  EXPECT_EQ(owner.emptySaves, 1);
}

TEST_F(TreeModel, ReplacedRootLeavesNoDanglingParent) {
  add("/vol/a", kOn);
  model.setRootNodeWithPath("/vol");
  // The old root is gone; its child, still in the map, now reads as a node without parent.
  EXPECT_EQ(model.nodeForPath("/vol/a")->parent(), nullptr);
  // The full path depends on the parent, so without one only the node's own name remains, although
  // the map still files it under "/vol/a".
  EXPECT_EQ(model.nodeForPath("/vol/a")->fullPath(), "a");
}

std::vector<std::string> namesOf(const std::vector<TreeNodePtr>& nodes) {
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node->relativePath());
  return names;
}

TEST_F(TreeModel, SnapshotsThenFoldersThenFilesByName) {
  add("/vol/d", kOff);
  add("/vol/d/b.txt", kOff, false);
  add("/vol/d/Zeta", kOff);
  add("/vol/d/BackUp_nightly_2", kOff);
  add("/vol/d/alpha", kOff);
  add("/vol/d/BackUp_nightly_1", kOff);
  add("/vol/d/alpha/y", kOff, false);
  add("/vol/d/alpha/X", kOff, false);
  TreeViewNode* d = model.nodeForPath("/vol/d");

  model.sortNodeRecursively(d, {{"fileName", true}});
  // Letter case is ignored: alpha comes before Zeta, which plain character order would reverse.
  EXPECT_EQ(namesOf(d->childNodes()),
            (std::vector<std::string>{"BackUp_nightly_1", "BackUp_nightly_2", "alpha", "Zeta", "b.txt"}));
  EXPECT_EQ(namesOf(model.nodeForPath("/vol/d/alpha")->childNodes()), (std::vector<std::string>{"X", "y"}));
  // Descending order reverses names only inside the folder and file groups: b.txt still comes
  // last, and the two snapshots keep their ascending order.
  model.sortNodeRecursively(d, {{"fileName", false}});
  EXPECT_EQ(namesOf(d->childNodes()),
            (std::vector<std::string>{"BackUp_nightly_1", "BackUp_nightly_2", "Zeta", "alpha", "b.txt"}));
  EXPECT_EQ(namesOf(model.nodeForPath("/vol/d/alpha")->childNodes()), (std::vector<std::string>{"y", "X"}));

  // An unknown column changes nothing.
  model.sortNodeRecursively(d, {{"kind", true}});
  EXPECT_EQ(model.sortKey(), TreeSortKey::kName);
  EXPECT_EQ(namesOf(d->childNodes()).front(), "BackUp_nightly_1");
}

TEST_F(TreeModel, FilesBySizeVersionAndDate) {
  add("/vol/d", kOff);
  TreeViewNode* big = add("/vol/d/big", kOff, false);
  TreeViewNode* small = add("/vol/d/small", kOff, false);
  big->setMSize(900);
  small->setMSize(10);
  // As numbers 2 precedes 10; as text "10" would come first.
  big->setFileVersion("2");
  small->setFileVersion("10");
  // The month comes first, as 12/31 shows. January 2024 is the later date, though comparing the
  // texts would rank 12/31/2023 higher.
  big->setModificationDate("01/02/2024 10:00:00");
  small->setModificationDate("12/31/2023 23:59:59");
  const auto& files = model.nodeForPath("/vol/d")->childNodes();
  EXPECT_EQ(namesOf(TreeViewController::sortArray(files, true, TreeSortKey::kSize)),
            (std::vector<std::string>{"small", "big"}));
  EXPECT_EQ(namesOf(TreeViewController::sortArray(files, true, TreeSortKey::kVersion)),
            (std::vector<std::string>{"big", "small"}));
  EXPECT_EQ(namesOf(TreeViewController::sortArray(files, false, TreeSortKey::kDate)),
            (std::vector<std::string>{"big", "small"}));
  small->setModificationDate("not a date");
  EXPECT_EQ(big->compareDateAscending(*small), 0);
  // The size 900 and version 2 of big play no part against a folder: different kinds compare as
  // equal in these columns.
  TreeViewNode* folder = add("/vol/d/f", kOff);
  EXPECT_EQ(folder->compareSizeAscending(*big), 0);
  EXPECT_EQ(folder->compareVersionDescending(*big), 0);
}

}  // namespace
}  // namespace velmor::app
