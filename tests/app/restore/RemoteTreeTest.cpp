/*
 * Checks the check marks of the remote tree, the selection read from them and the sorting of
 * nodes. A click sets the mark of a node, carries it down to everything below and then works out
 * the folders above. The selection names the topmost fully checked nodes, joined with kept paths,
 * which stand for items that have no node at the moment. Because both sources are merged, a path
 * has to leave the kept set once a checked node covers it, and enter it when its node is
 * forgotten. Sorting is tested apart, on nodes that are never attached to the tree.
 */
#include "app/restore/RemoteTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmor::app::RemoteTree;
using velmor::app::RemoteTreeNode;

// root: a/{x, y/{z}}, b
class RemoteTreeTest : public ::testing::Test {
 protected:
  // Each level is attached before the next is made, because the parent is looked up by its path
  // and must already be found. The tree takes over the nodes with the moved vector.
  RemoteTreeTest() {
    tree.setRootNodeWithPath();
    std::vector<std::unique_ptr<RemoteTreeNode>> top;
    top.push_back(make(*tree.root(), "a", false));
    top.push_back(make(*tree.root(), "b", true));
    tree.setChildren(*tree.root(), std::move(top));
    RemoteTreeNode& a = *tree.nodeForPath("a");
    std::vector<std::unique_ptr<RemoteTreeNode>> inA;
    inA.push_back(make(a, "a/x", true));
    inA.push_back(make(a, "a/y", false));
    tree.setChildren(a, std::move(inA));
    RemoteTreeNode& y = *tree.nodeForPath("a/y");
    std::vector<std::unique_ptr<RemoteTreeNode>> inY;
    inY.push_back(make(y, "a/y/z", true));
    tree.setChildren(y, std::move(inY));
  }
  std::unique_ptr<RemoteTreeNode> make(RemoteTreeNode& parent, const std::string& path, bool isFile) {
    auto node = tree.makeNode(parent, path);
    node->isAFile = isFile;
    node->isExpanded = !isFile;
    return node;
  }
  // Both helpers dereference the lookup, so the path must have a node.
  int mark(const std::string& path) { return tree.nodeForPath(path)->checkState; }
  void click(const std::string& path) { tree.toggleCheckboxStateforNode(*tree.nodeForPath(path)); }

  RemoteTree tree;
};

TEST_F(RemoteTreeTest, ClicksMarkDescendantsAndAncestors) {
  // "a/y/z" is the only child of "a/y", so the folder becomes fully checked as well and stands in
  // the selection in place of its child.
  click("a/y/z");
  EXPECT_EQ(mark("a/y/z"), 1);
  EXPECT_EQ(mark("a/y"), 1);
  EXPECT_EQ(mark("a"), -1);  // its other child is unchecked
  EXPECT_EQ(tree.getBackupSet(), (std::vector<std::string>{"a/y"}));

  // A click on a partly checked folder checks it rather than clearing it. "a" then covers "a/y" in
  // the selection.
  click("a");  // checks everything below
  EXPECT_EQ(mark("a/x"), 1);
  EXPECT_EQ(mark("a/y/z"), 1);
  EXPECT_EQ(tree.getBackupSet(), (std::vector<std::string>{"a"}));

  // The folder is no longer whole, so the selection falls back to what is still checked below it.
  click("a/x");  // unchecked under a checked folder
  EXPECT_EQ(mark("a/x"), 0);
  EXPECT_EQ(mark("a"), -1);
  EXPECT_EQ(tree.getBackupSet(), (std::vector<std::string>{"a/y"}));

  click("a/y");  // the last checked child goes: the folder is unchecked again
  EXPECT_EQ(mark("a"), 0);
  EXPECT_TRUE(tree.getBackupSet().empty());
  // Even with nothing checked the root reads -1, so its mark says nothing about the selection.
  EXPECT_EQ(tree.root()->checkState, -1);
}

TEST_F(RemoteTreeTest, KeptPathsJoinTheSelectionAndAClickPrunesThoseBelow) {
  // Neither path has a node: one lies below "a/y/z", the other in a folder the tree does not hold.
  // They are still part of the selection.
  tree.mBackupSet() = {"a/y/z/deep", "c/elsewhere"};
  EXPECT_EQ(tree.getBackupSet(), (std::vector<std::string>{"a/y/z/deep", "c/elsewhere"}));
  // The checked node now covers "a/y/z/deep", which would otherwise be named twice over.
  // "c/elsewhere" lies outside the click and stays.
  click("a/y/z");
  EXPECT_EQ(tree.mBackupSet(), (std::set<std::string>{"c/elsewhere"}));
  EXPECT_EQ(tree.getBackupSet(), (std::vector<std::string>{"a/y", "c/elsewhere"}));
}

TEST_F(RemoteTreeTest, ForgettingAFolderKeepsItsCheckedItemsSelected) {
  // The click checks "a/y" and "a/y/z". Forgetting removes the nodes below "a", but not "a"
  // itself, and moves both paths into the kept set so that the selection survives.
  click("a/y");
  tree.forgetNodesBelow("a");
  EXPECT_EQ(tree.nodeForPath("a/y"), nullptr);
  EXPECT_EQ(tree.nodeForPath("a/y/z"), nullptr);
  EXPECT_NE(tree.nodeForPath("a"), nullptr);
  EXPECT_NE(tree.nodeForPath("b"), nullptr);
  EXPECT_TRUE(tree.mBackupSet().count("a/y"));
  EXPECT_TRUE(tree.mBackupSet().count("a/y/z"));
}

TEST(RemoteTreeSort, ColumnsOrderFilesAndKeepFolderSlots) {
  RemoteTree tree;
  tree.setRootNodeWithPath();
  std::vector<std::unique_ptr<RemoteTreeNode>> nodes;
  // The nodes stay in this vector, and each sort below starts from the order the last one left.
  auto add = [&](const std::string& name, bool isFile, long long size, const std::string& version,
                 const std::string& date) {
    auto node = tree.makeNode(*tree.root(), name);
    node->isAFile = isFile;
    node->mSize = size;
    node->fileVersion = version;
    node->modificationDate = date;
    nodes.push_back(std::move(node));
  };
  add("c", true, 3, "10", "01/02/2027 00:00:00");
  add("D", false, 0, "", "");
  add("a", true, 30, "2", "12/31/2026 23:59:59");
  add("BackUp_nightly_2", false, 0, "", "");
  add("BackUp_nightly_1", false, 0, "", "");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n->relativePath);
    return out;
  };
  // The direction applies to the files: c comes before a, yet the BackUp_ folders still lead in
  // rising order, with D after them.
  RemoteTree::sortArray(nodes, false, RemoteTree::SortKey::Name);
  EXPECT_EQ(names(), (std::vector<std::string>{"BackUp_nightly_1", "BackUp_nightly_2", "D", "c", "a"}));
  RemoteTree::sortArray(nodes, true, RemoteTree::SortKey::Size);
  EXPECT_EQ(names(), (std::vector<std::string>{"BackUp_nightly_1", "BackUp_nightly_2", "D", "c", "a"}));
  RemoteTree::sortArray(nodes, false, RemoteTree::SortKey::Version);
  EXPECT_EQ(names(), (std::vector<std::string>{"BackUp_nightly_1", "BackUp_nightly_2", "D", "c", "a"}));
  // Versions compare as numbers: 2 comes before 10, where text would put "10" first.
  RemoteTree::sortArray(nodes, true, RemoteTree::SortKey::Version);
  EXPECT_EQ(names(), (std::vector<std::string>{"BackUp_nightly_1", "BackUp_nightly_2", "D", "a", "c"}));
  // Newest first gives c, from 2027, before a, from 2026. Compared as text, "12/31/2026" would be
  // the larger, so the year has to count first.
  RemoteTree::sortArray(nodes, false, RemoteTree::SortKey::Date);
  EXPECT_EQ(names(), (std::vector<std::string>{"BackUp_nightly_1", "BackUp_nightly_2", "D", "c", "a"}));
  EXPECT_EQ(RemoteTree::sortKeyForDescriptor("fileSize"), RemoteTree::SortKey::Size);
  // An unknown column name falls back to sorting by name.
  EXPECT_EQ(RemoteTree::sortKeyForDescriptor("other"), RemoteTree::SortKey::Name);
}

}  // namespace
