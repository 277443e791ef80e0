/*
 * Checks how the records of a folder listing become nodes of the remote tree: which names are
 * dropped, how sizes and dates are shown, how children are sorted and which check mark they get.
 * The fixture keeps one tree, one tab state and one set of settings, while each listing runs
 * through a builder of its own, so whatever one listing leaves for the next lies in those three. A
 * folder has to be listed by its parent before its own listing can fill it, and making the root
 * anew throws the earlier nodes away. The later tests call static functions directly, without a
 * listing.
 */
#include "app/restore/RemoteTreeBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/restore/PrivateKeyAttempts.h"
#include "platform/Clock.h"

namespace {

using velmor::app::PrivateKeyAttempts;
using velmor::app::RemoteEntryRecord;
using velmor::app::RemoteTree;
using velmor::app::RemoteTreeBuilder;
using velmor::app::RemoteTreeNode;
using velmor::app::RestoreTabState;
using Result = RemoteTreeBuilder::Outcome::Result;

// Values are text, numbers too; the conversion is part of what is tested. The date goes in as
// year/month/day and is expected back as month/day/year.
RemoteEntryRecord file(const std::string& name, const std::string& size = "10",
                       const std::string& date = "2026/03/04 05:06:07", const std::string& version = "1") {
  return {{"FileName", name}, {"FileSize", size}, {"FileModificationDate", date}, {"FileType", "F"},
          {"VersionInfo", version}};
}

RemoteEntryRecord folder(const std::string& name) {
  return {{"FileName", name}, {"FileSize", "0"}, {"FileModificationDate", "2026/01/02 03:04:05"}, {"FileType", "D"}};
}

// Gives names relative to the parent: the entry "Backups.backupdb/y" comes out as "y".
std::vector<std::string> childNames(const RemoteTreeNode& node) {
  std::vector<std::string> names;
  for (const auto& child : node.children) names.push_back(child->relativePath);
  return names;
}

class RemoteTreeBuilderTest : public ::testing::Test {
 protected:
  // A listing for "" fills the root, so the root has to exist before the first one.
  RemoteTreeBuilderTest() { tree.setRootNodeWithPath(); }

  // The first argument is the path of the listed folder; the entries carry full paths from the top
  // of the tree, not bare names. The builder ends with the call, and the tree and the state keep
  // the result.
  RemoteTreeBuilder::Outcome list(const std::string& root, std::vector<RemoteEntryRecord> entries) {
    RemoteTreeBuilder builder(tree, state);
    return builder.fileListingDidFinishSuccessfully({root, std::move(entries)}, settings);
  }
  // Marks are 1 for checked, 0 for unchecked and -1 for a folder checked in part. A path that is
  // not in the tree gives a null node, which is dereferenced here, so ask only for listed paths.
  int stateOf(const std::string& path) { return tree.nodeForPath(path)->checkState; }

  RemoteTree tree;
  RestoreTabState state;
  RemoteTreeBuilder::Settings settings;
};

TEST_F(RemoteTreeBuilderTest, HiddenNamesAndIndexListsFollowTheirRules) {
  // An index list is kept at the root but dropped inside Backups.backupdb, where x.idxlist goes
  // and y stays. A name with a leading dot is dropped in both places.
  list("", {file(".profile"), folder("Backups.backupdb"), file("a.idxlist"), file("notes")});
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{"Backups.backupdb", "a.idxlist", "notes"}));
  list("Backups.backupdb", {file("Backups.backupdb/x.idxlist"), file("Backups.backupdb/y"),
                            file("Backups.backupdb/.hidden")});
  EXPECT_EQ(childNames(*tree.nodeForPath("Backups.backupdb")), (std::vector<std::string>{"y"}));

  settings.showHiddenFiles = true;
  // A new root drops the nodes of the earlier listings, so the changed setting is judged on a
  // fresh tree.
  tree.setRootNodeWithPath();
  list("", {file(".profile")});
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{".profile"}));

  // The service's folder of session logs lies beside the computers but is never listed, hidden files
  // shown or not.
  tree.setRootNodeWithPath();
  list("", {folder("backup_restore_logs_do_not_delete"), folder("MyComputer")});
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{"MyComputer"}));
}

TEST_F(RemoteTreeBuilderTest, SizesDatesAndOrder) {
  // Folders come before files, and case does not count within each group: by plain bytes "Zeta"
  // would stand before "alpha".
  list("", {file("b.txt", "1500"), folder("Zeta"), file("A.txt", "2"), folder("alpha")});
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{"alpha", "Zeta", "A.txt", "b.txt"}));
  const RemoteTreeNode* b = tree.nodeForPath("b.txt");
  EXPECT_EQ(b->modificationDate, "03/04/2026 05:06:07");
  EXPECT_EQ(b->mSize, 1500);
  EXPECT_TRUE(b->isAFile);
  // A folder shows "-" for its size. For a file the number is checked exactly, but the shown text
  // only has to be something else and not empty.
  EXPECT_EQ(tree.nodeForPath("alpha")->fileSize, "-");
  EXPECT_NE(b->fileSize, "-");
  EXPECT_FALSE(b->fileSize.empty());
  // The utility lists a stored file's time as seconds since 1970: it is shown as a date, local time, and
  // sorts as one.
  const char* zone = std::getenv("TZ");
  // A later setenv may invalidate the text getenv returned, so it is copied first. The pointer
  // itself then serves only to tell an unset TZ from an empty one.
  const std::string kept = zone ? zone : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  tree.setRootNodeWithPath();
  // In UTC the results are fixed: 86400 seconds are one day, hence 01/02/1970 00:00:00. The 17
  // digits of "odd" are not taken for such a time and are shown as they came.
  list("", {file("new", "1", "1797688174"), file("old", "1", "86400"), file("odd", "1", "17976881740000000")});
  EXPECT_EQ(tree.nodeForPath("new")->modificationDate, "12/19/2026 13:49:34");
  EXPECT_EQ(tree.nodeForPath("old")->modificationDate, "01/02/1970 00:00:00");
  EXPECT_EQ(tree.nodeForPath("odd")->modificationDate, "17976881740000000");
  // By name "new" would come first, so the order old, new shows that the date decides.
  settings.sortKey = RemoteTree::SortKey::Date;
  tree.setRootNodeWithPath();
  list("", {file("new", "1", "1797688174"), file("old", "1", "86400")});
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{"old", "new"}));
  settings.sortKey = RemoteTree::SortKey::Name;
  // The zone belongs to the whole process, and later tests would run in UTC without this. A failed
  // EXPECT does not leave the test, so the line is still reached after one.
  zone ? ::setenv("TZ", kept.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();

  settings.sortKey = RemoteTree::SortKey::Size;
  tree.setRootNodeWithPath();
  // The two files share the first and third slots. They sort by number, 5 before 30; as text "30"
  // would come before "5".
  list("", {file("b", "30"), folder("f"), file("a", "5")});
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{"a", "f", "b"}));  // the folder keeps its slot

  state.mIsLocalDiskRestore = true;
  tree.setRootNodeWithPath();
  // With a local disk restore the date text reaches the node as it came.
  list("", {file("x", "1", "raw date")});
  EXPECT_EQ(tree.nodeForPath("x")->modificationDate, "raw date");
}

TEST_F(RemoteTreeBuilderTest, CheckMarksFromTheFolderAndTheRestoreSet) {
  // The first stored path that is the entry or lies inside it decides.
  settings.restoreSetPaths = {"docs/inner/a.txt", "pics", "x", "docs", "pics/sub"};
  list("", {folder("docs"), folder("pics"), folder("xx"), file("x")});
  EXPECT_EQ(stateOf("docs"), -1);  // holds a stored path, named before the folder itself
  EXPECT_EQ(stateOf("pics"), 1);   // stored itself, before what lies inside it
  EXPECT_EQ(stateOf("x"), 1);
  EXPECT_EQ(stateOf("xx"), 0);     // "x" is no folder of "xx"

  // "xx/y" begins with the letter x but does not lie inside "x", so only "xx" is marked as holding
  // a stored path.
  settings.restoreSetPaths = {"xx/y"};
  tree.setRootNodeWithPath();
  list("", {folder("x"), folder("xx")});
  EXPECT_EQ(stateOf("x"), 0);
  EXPECT_EQ(stateOf("xx"), -1);

  // The children of a checked folder arrive checked and leave the kept selection.
  settings.restoreSetPaths = {"pics"};
  tree.setRootNodeWithPath();
  list("", {folder("pics")});
  // Only "pics/a" is in the kept selection, and the restore set names neither file, so the mark on
  // "pics/b" can only come from the checked parent. Once the nodes carry the marks, the kept path
  // is no longer needed.
  tree.mBackupSet() = {"pics/a"};
  list("pics", {file("pics/a"), file("pics/b")});
  EXPECT_EQ(stateOf("pics/a"), 1);
  EXPECT_EQ(stateOf("pics/b"), 1);
  EXPECT_TRUE(tree.mBackupSet().empty());
}

TEST_F(RemoteTreeBuilderTest, AVanishedSelectionLeavesButANeighbourWithALongerNameStays) {
  list("", {folder("a")});
  // "a/gone" is neither an entry of the answer nor below one, so it is dropped. "a/b" is an entry,
  // and "a/bc/x" lies below the entry "a/bc"; it must not be judged by "a/b", whose letters it
  // shares.
  tree.mBackupSet() = {"a/bc/x", "a/gone", "a/b"};
  const auto outcome = list("a", {folder("a/b"), folder("a/bc")});
  EXPECT_TRUE(outcome.selectionChanged);
  EXPECT_EQ(tree.mBackupSet(), (std::set<std::string>{"a/b", "a/bc/x"}));

  // The same answer again finds nothing left to drop, so no change is reported.
  const auto again = list("a", {folder("a/b"), folder("a/bc")});
  EXPECT_FALSE(again.selectionChanged);
}

TEST_F(RemoteTreeBuilderTest, AnAnswerForAFolderNoLongerInTheTreeMakesNothing) {
  list("", {folder("a")});
  // Clears the folder between request and answer, as a refresh does. The late answer is then
  // refused instead of building the folder again.
  tree.setRootNodeWithPath();
  EXPECT_EQ(list("a", {file("a/x")}).result, Result::FolderGone);
  EXPECT_EQ(tree.nodeForPath("a/x"), nullptr);
}

TEST_F(RemoteTreeBuilderTest, DedupLocalDeviceNamesLoseTheDeviceFolder) {
  state.isDedup = true;
  state.mIsLocalDiskRestore = true;
  state.mRestoreDeviceId = "abcdDEV1wxyz";
  // A root listing that holds nothing but the device's folder makes no nodes. The result asks the
  // caller to list that folder next, and the placeholder stays until its answer comes.
  EXPECT_EQ(list("", {folder("abcdDEV1wxyz/")}).result, Result::ListDeviceFolder);
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{"Loading..."}));

  // The answer for the device folder fills the root itself. Each name loses a leading slash, the
  // device folder and the final slash: "/abcdDEV1wxyz/notes.txt/" becomes "notes.txt".
  list("abcdDEV1wxyz", {folder("abcdDEV1wxyz/home/"), file("/abcdDEV1wxyz/notes.txt/")});
  EXPECT_EQ(childNames(*tree.root()), (std::vector<std::string>{"home", "notes.txt"}));
  // The listed folder may also be named by its tree path, without the device, while its entries
  // still carry it.
  list("home", {folder("abcdDEV1wxyz/home/ann/")});
  ASSERT_NE(tree.nodeForPath("home/ann"), nullptr);

  EXPECT_EQ(RemoteTreeBuilder::stripDeviceId("ID/a/b/", "ID"), "a/b");
  EXPECT_EQ(RemoteTreeBuilder::stripDeviceId("ID/a/b", "ID"), "a/b");  // no final "/": nothing more goes
  // Nothing would be left of a name that is only the device folder, so it comes back whole.
  EXPECT_EQ(RemoteTreeBuilder::stripDeviceId("ID/", "ID"), "ID/");
}

TEST(RemoteTreeBuilderSource, TheListingSourceByAccountAndMode) {
  using Source = RemoteTreeBuilder::ListingSource;
  // The rows below are filled by position, so the order of these members must match them.
  struct Row {
    bool zts, dedup, snapshot, signingIn, runUtility, local;
    std::string deviceId;
    Source expected;
  };
  // An account that is not ZTS lists through rsync. A ZTS one uses the REST API unless the utility
  // is wanted, a sign-in is under way or the source is local. With dedup, a snapshot goes to the
  // utility even without a device id, but a local source without one has nothing to list.
  const std::vector<Row> rows = {
      {false, false, false, false, false, false, "", Source::Rsync},
      {true, false, false, false, false, false, "", Source::RestApi},
      {true, false, false, false, true, false, "", Source::StorageUtility},
      {true, false, false, true, false, false, "", Source::StorageUtility},
      {true, false, false, false, false, true, "", Source::StorageUtility},
      {true, true, true, false, false, false, "", Source::StorageUtility},
      {true, true, false, false, false, true, "abcdIDwxyz", Source::StorageUtility},
      {true, true, false, false, false, true, "", Source::None},
      {true, true, false, false, false, false, "", Source::RestApi},
  };
  // Each row gets a new state, so no flag carries over from the row before.
  for (const auto& row : rows) {
    RestoreTabState state;
    state.isZTSUser = row.zts;
    state.isDedup = row.dedup;
    state.isSnapShotForDedup = row.snapshot;
    state.shouldCallSuccessfulLogin = row.signingIn;
    state.mRestoreDeviceId = row.deviceId;
    EXPECT_EQ(RemoteTreeBuilder::chooseListingSource(state, row.runUtility, row.local), row.expected)
        << row.zts << row.dedup << row.snapshot << row.signingIn << row.runUtility << row.local;
  }
}

TEST(RemoteTreeBuilderFailures, ErrorTextsAndTheKeyCount) {
  using Failure = RemoteTreeBuilder::ListingFailure;
  // The known phrase is found inside a longer text and whatever its case.
  EXPECT_EQ(RemoteTreeBuilder::classifyError("Error: Encryption Verification Failed"), Failure::EncryptionKey);
  EXPECT_EQ(RemoteTreeBuilder::classifyError("private encryption key should have minimum 4 characters"),
            Failure::EncryptionKey);
  EXPECT_EQ(RemoteTreeBuilder::classifyError("TRYING TO ACCESS A CANCELED ACCOUNT"), Failure::CanceledAccount);
  EXPECT_EQ(RemoteTreeBuilder::classifyError("Invalid device id"), Failure::DeviceInformation);
  EXPECT_EQ(RemoteTreeBuilder::classifyError("timeout"), Failure::Other);

  auto clock = std::make_shared<platform::ManualClock>();
  PrivateKeyAttempts attempts(clock);
  // Ten failures in a row still ask for the key; the eleventh gets the other text.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(attempts.recordKeyFailure(), "Enter a valid encryption key");
  EXPECT_EQ(attempts.recordKeyFailure(), "Too many attempts. Please try later");
  // The count holds for ten minutes: after 599 seconds it is still 11, and at 600 it is back to 0.
  clock->advance(std::chrono::seconds(599));
  EXPECT_EQ(attempts.attemptsForprivateKey(), 11u);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(attempts.attemptsForprivateKey(), 0u);
  attempts.recordKeyFailure();
  // A failure for another reason ends the run of key failures and sets the count to zero.
  attempts.recordOtherFailure();
  EXPECT_EQ(attempts.attemptsForprivateKey(), 0u);
}

TEST(RemoteTreeBuilderExpand, ARenamedItemAndWhatLiesInsideItCannotExpand) {
  RemoteTreeNode node;
  // The node's path has no leading slash while the renamed paths have one, so the comparison has
  // to allow for it. "/a/bc" shares letters with "a/b" but is neither the item nor a folder around
  // it.
  node.fullPath = "a/b";
  EXPECT_FALSE(RemoteTreeBuilder::shouldExpandItem(node, {"/a/b"}));
  EXPECT_FALSE(RemoteTreeBuilder::shouldExpandItem(node, {"/a"}));
  EXPECT_TRUE(RemoteTreeBuilder::shouldExpandItem(node, {"/a/bc"}));
}

}  // namespace
