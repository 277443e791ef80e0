/*
 * Checks the rules of the remote tree's context menu: which items are enabled, which are shown,
 * and what a refresh does. The menu's functions are static and decide from what they are given,
 * namely the tab's state, the clicked node and a few flags, so most tests build loose nodes and
 * states and need no view. A null node means that no row was clicked. Only the relisting test
 * builds a real tree, because it has to show what happens to checked children when their folder is
 * emptied.
 */
#include "app/restore/RemoteContextMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmor::app::RemoteContextMenu;
using velmor::app::RemoteTree;
using velmor::app::RemoteTreeNode;
using velmor::app::RestoreTabState;
using Action = RemoteContextMenu::Action;

// Makes a node that belongs to no tree, with just the fields the menu rules look at. The version
// is text, as in the tree itself.
RemoteTreeNode node(const std::string& path, bool isFile, const std::string& version = "1") {
  RemoteTreeNode n;
  n.fullPath = path;
  n.isAFile = isFile;
  n.fileVersion = version;
  return n;
}

// Tries each action against a node and an account. A state left at its defaults serves as the
// plain online account, and the other three each change a single field, so a different answer can
// be traced to that field.
TEST(RemoteContextMenu, ValidationByActionNodeAndAccount) {
  const RemoteTreeNode file1 = node("a/f", true, "1");
  const RemoteTreeNode file3 = node("a/g", true, "3");
  const RemoteTreeNode dir = node("a/d", false);
  RestoreTabState zts;
  RestoreTabState rsync;
  rsync.isZTSUser = false;
  RestoreTabState local;
  local.mIsLocalDiskRestore = true;
  RestoreTabState privateKey;
  privateKey.isDefaultKey = false;
  // The state and the node are pointers, so that rows can share them and a null node can stand for
  // a click outside the rows.
  struct Row {
    Action action;
    const RestoreTabState* state;
    const RemoteTreeNode* clicked;
    bool active;
    bool enabled;
  };
  // Version history needs a file with more than one version: "3" enables it and "1" does not. A
  // running operation disables the re-index but not the cleanup database's rebuild. The computer
  // switch works the other way round from most items, as it is enabled only when no row was
  // clicked.
  const std::vector<Row> rows = {
      {Action::GetFolderSize, &zts, &dir, false, true},
      {Action::GetFolderSize, &zts, &file1, false, false},
      {Action::ShowVersionHistory, &zts, &file3, false, true},
      {Action::ShowVersionHistory, &zts, &file1, false, false},
      {Action::ShowVersionHistory, &zts, &dir, false, false},
      {Action::ShowVersionHistory, &rsync, &file3, false, false},
      {Action::RestoreFolderVersion, &zts, &dir, false, true},
      {Action::RestoreFolderVersion, &local, &dir, false, false},
      {Action::RestoreFolderVersion, &zts, &file1, false, false},
      {Action::RenameFile, &zts, &file1, false, true},
      {Action::RenameFile, &rsync, &file1, false, false},
      {Action::SearchFile, &zts, &dir, false, true},
      {Action::RefreshRemoteView, &zts, &file1, false, false},
      {Action::ViewTrash, &zts, &dir, false, true},
      {Action::ViewTrash, &rsync, &dir, false, false},
      {Action::ShareFileFromMenu, &zts, &file1, false, true},
      {Action::ShareFileFromMenu, &privateKey, &file1, false, false},
      {Action::ReIndexLocalDisk, &zts, &file1, false, true},
      {Action::ReIndexLocalDisk, &zts, &file1, true, false},
      {Action::RecreateArchiveCleanupDB, &zts, &file1, true, true},
      {Action::MachineIdChanged, &zts, &file1, false, false},
      {Action::Other, &zts, &dir, false, false},
      // No row clicked: only the re-index (same rule) and the computer switch.
      {Action::ReIndexLocalDisk, &zts, nullptr, false, true},
      {Action::ReIndexLocalDisk, &zts, nullptr, true, false},
      {Action::MachineIdChanged, &zts, nullptr, false, true},
      {Action::GetFolderSize, &zts, nullptr, false, false},
      {Action::RecreateArchiveCleanupDB, &zts, nullptr, false, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(RemoteContextMenu::validateMenuItem(row.action, *row.state, row.clicked, row.active).enabled, row.enabled)
        << "row " << i;
  }
  // The version items show only while enabled.
  EXPECT_EQ(RemoteContextMenu::validateMenuItem(Action::ShowVersionHistory, zts, &file1, false).visible, false);
  // The folder item is the counterpart: enabled for this folder, hence visible.
  EXPECT_EQ(RemoteContextMenu::validateMenuItem(Action::RestoreFolderVersion, zts, &dir, false).visible, true);
}

// Some answers are optional. An unset one is neither true nor false, so comparing it with false
// would fail, and such cases are checked with has_value instead.
TEST(RemoteContextMenu, ItemsShownByModeAccountAndPlan) {
  const RemoteTreeNode top = node("top", false);
  const RemoteTreeNode inner = node("top/in", false);
  RestoreTabState local;
  local.mIsLocalDiskRestore = true;
  auto shownLocal = RemoteContextMenu::menuWillOpen(local, &top, true);
  EXPECT_EQ(shownLocal.share, false);
  EXPECT_EQ(shownLocal.rename, false);
  EXPECT_EQ(shownLocal.reIndex, true);
  EXPECT_EQ(shownLocal.recreateDB, false);
  EXPECT_FALSE(shownLocal.restoreVersionsInMenu.has_value());
  // On a local disk the same top folder can be renamed once the account is deduplicated.
  local.isDedup = true;
  EXPECT_EQ(RemoteContextMenu::menuWillOpen(local, &top, false).rename, true);

  // With this plan the depth of the folder decides: "top" cannot be renamed, while "top/in" can.
  RestoreTabState unlimited;
  unlimited.planType = "Unlimited";
  EXPECT_EQ(RemoteContextMenu::menuWillOpen(unlimited, &top, false).rename, false);
  EXPECT_EQ(RemoteContextMenu::menuWillOpen(unlimited, &inner, false).rename, true);
  const auto online = RemoteContextMenu::menuWillOpen(RestoreTabState{}, &top, true);
  EXPECT_EQ(online.rename, true);
  EXPECT_EQ(online.recreateDB, true);
  EXPECT_EQ(online.reIndex, false);
  EXPECT_EQ(online.viewPreviousVersions, true);
  EXPECT_EQ(online.restoreVersionsInMenu, true);
  RestoreTabState dedup;
  dedup.isDedup = true;
  const auto dedupShown = RemoteContextMenu::menuWillOpen(dedup, &top, false);
  // For a deduplicated online account the versions leave the menu, and the rename answer stays
  // unset.
  EXPECT_EQ(dedupShown.restoreVersionsInMenu, false);
  EXPECT_FALSE(dedupShown.rename.has_value());
}

// The tag is one less than the number in the title, because tags count from zero: "4th Most
// Recent" has tag 3 and "10th Most Recent" has tag 9, which makes seven entries.
TEST(RemoteContextMenu, OlderVersionsReadProperlyAndRestoreByTag) {
  const auto versions = RemoteContextMenu::olderVersions();
  ASSERT_EQ(versions.size(), 7u);
  EXPECT_EQ(versions.front().title, "4th Most Recent");
  EXPECT_EQ(versions.front().tag, 3);
  EXPECT_EQ(versions.back().title, "10th Most Recent");
  EXPECT_EQ(versions.back().tag, 9);
  EXPECT_EQ(RemoteContextMenu::confirmation(versions.front()),
            "You have chosen '4th Most Recent' version to restore. \n\n Would you like to continue?");
  // Numbers ending in 11, 12 or 13 take "th" in spite of their last digit, so 111 gives "111th"
  // while 21 gives "21st".
  for (auto [n, text] : std::vector<std::pair<long, std::string>>{
           {1, "1st"}, {2, "2nd"}, {3, "3rd"}, {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"}, {22, "22nd"},
           {23, "23rd"}, {111, "111th"}}) {
    EXPECT_EQ(RemoteContextMenu::ordinal(n), text);
  }
}

TEST(RemoteContextMenu, RefreshStepsAndARelistKeepsChecksAndReadsNamesLiterally) {
  RestoreTabState local;
  local.mIsLocalDiskRestore = true;
  RemoteTreeNode expanded = node("d", false);
  expanded.isExpanded = true;
  const RemoteTreeNode closed = node("d", false);
  using Step = RemoteContextMenu::RefreshStep;
  // The checks run in a fixed order. On a local disk an ejected volume and then a running re-index
  // end the refresh before the row is looked at. The online state is not held up by a re-index, so
  // the third call goes on to relist its expanded row. A closed row is expanded, and no row gives
  // NoRow.
  EXPECT_EQ(RemoteContextMenu::refreshRemoteView(local, false, false, 1, &expanded), Step::VolumeEjected);
  EXPECT_EQ(RemoteContextMenu::refreshRemoteView(local, true, true, 1, &expanded), Step::ReIndexing);
  EXPECT_EQ(RemoteContextMenu::refreshRemoteView(RestoreTabState{}, true, true, 0, &expanded), Step::Relist);
  EXPECT_EQ(RemoteContextMenu::refreshRemoteView(RestoreTabState{}, true, false, 0, nullptr), Step::NoRow);
  EXPECT_EQ(RemoteContextMenu::refreshRemoteView(RestoreTabState{}, true, false, 0, &closed), Step::Expand);

  RemoteTree tree;
  tree.setRootNodeWithPath();
  std::vector<std::unique_ptr<RemoteTreeNode>> top;
  // Read as a wildcard, "a*b" would also match "axb". Both folders exist so that a relist using
  // patterns would be caught emptying the wrong one.
  top.push_back(tree.makeNode(*tree.root(), "a*b"));
  top.push_back(tree.makeNode(*tree.root(), "axb"));
  tree.setChildren(*tree.root(), std::move(top));
  // Both folders get the same content, a checked file c and an unchecked entry e, so that any
  // difference afterwards comes from the relist alone.
  for (const std::string folder : {"a*b", "axb"}) {
    RemoteTreeNode& parent = *tree.nodeForPath(folder);
    parent.isExpanded = true;
    std::vector<std::unique_ptr<RemoteTreeNode>> inside;
    auto child = tree.makeNode(parent, folder + "/c");
    child->isAFile = true;
    child->checkState = 1;
    inside.push_back(std::move(child));
    inside.push_back(tree.makeNode(parent, folder + "/e"));
    tree.setChildren(parent, std::move(inside));
  }
  RemoteContextMenu::relistFolder(tree, *tree.nodeForPath("a*b"));
  EXPECT_EQ(tree.nodeForPath("a*b/c"), nullptr);
  EXPECT_EQ(tree.nodeForPath("a*b/e"), nullptr);
  EXPECT_NE(tree.nodeForPath("axb/c"), nullptr);
  // The checked file's node is gone, but its path is kept so that the check can survive the new
  // listing. The unchecked e leaves nothing behind.
  EXPECT_EQ(tree.mBackupSet(), (std::set<std::string>{"a*b/c"}));
  const RemoteTreeNode& relisted = *tree.nodeForPath("a*b");
  // One placeholder child takes the place of the removed entries.
  ASSERT_EQ(relisted.children.size(), 1u);
  EXPECT_TRUE(relisted.children.front()->isPlaceholder);
}

}  // namespace
