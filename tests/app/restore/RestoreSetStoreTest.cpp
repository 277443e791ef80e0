/*
 * Checks how the ticked restore items are kept on disk and how the folder to restore into is
 * chosen. The store writes two property lists from the ticked paths and the tree: a list of
 * entries with type and size, and a dictionary of path to is-a-file. An item the tree does not
 * know takes its facts from the list written before, so the old list has to be read before it is
 * replaced. The destination tests do the same for a one-line path file, which counts only while it
 * points to an allowed place.
 */
#include "app/restore/RestoreSetStore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/restore/RestoreDestination.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

// The tab's trace lines go to a file of the program's own temporary folder, never to the working folder.
class TraceFileEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The resource override lasts from here to TearDown, which drops it while the folder holding
    // the trace file still exists.
    resource_ = std::make_unique<testsupport::TestResource>(platform::PlistDict{
        {"AppInterfaceTraceFilePath", platform::PlistValue(traces_.file("AppInterfaceTrace.log"))}});
  }
  void TearDown() override { resource_.reset(); }

 private:
  testsupport::TempDir traces_;
  std::unique_ptr<testsupport::TestResource> resource_;
};
// GoogleTest takes ownership of the environment and deletes it. Registering it while the program's
// statics are set up puts it in place before the first test runs.
[[maybe_unused]] const auto* const kTraceFiles = ::testing::AddGlobalTestEnvironment(new TraceFileEnvironment);

using velmor::app::RemoteTree;
using velmor::app::RemoteTreeNode;
using velmor::app::RestoreDestination;
using velmor::app::RestoreSetFiles;
using velmor::app::RestoreSetStore;
using velmor::app::RestoreTabState;
using Stored = RestoreSetStore::Stored;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

class RestoreSetStoreTest : public ::testing::Test {
 protected:
  RestoreSetStoreTest() {
    files = {dir.file("user/RestoreSet.plist"), dir.file("user/RestoreSetSize.plist")};
    // The root has to exist first, because nodes are made against it and then handed over with
    // setChildren.
    tree.setRootNodeWithPath();
    std::vector<std::unique_ptr<RemoteTreeNode>> top;
    auto doc = tree.makeNode(*tree.root(), "doc.txt");
    doc->isAFile = true;
    // Larger than 32 bits can hold: cut to 32 bits it would be stored as 705032704.
    doc->mSize = 5000000000LL;
    doc->fileVersion = "4";
    top.push_back(std::move(doc));
    top.push_back(tree.makeNode(*tree.root(), "pics"));
    tree.setChildren(*tree.root(), std::move(top));
  }
  PlistArray list() { return RestoreSetStore::readList(files.listFile); }
  // Dereferences the result unchecked, so call it only after a save that reported Written.
  PlistDict set() { return *platform::PropertyList::readDictionary(files.setFile); }

  testsupport::TempDir dir;
  RestoreSetFiles files;
  RemoteTree tree;
  RestoreTabState state;
};

TEST_F(RestoreSetStoreTest, ListedItemsTakeTheirNodesAndUnlistedOnesTheirPreviousEntry) {
  ASSERT_EQ(RestoreSetStore::saveDataToDisk(files, {"doc.txt", "pics", "old/kept.bin"}, tree, state), Stored::Written);
  PlistArray first = list();
  ASSERT_EQ(first.size(), 3u);
  // Sizes are stored as decimal strings, and a folder gets "0".
  EXPECT_EQ(first[0], PlistValue(PlistDict{{"FileName", "doc.txt"}, {"FileType", "File"}, {"fileSize", "5000000000"}}));
  EXPECT_EQ(first[1], PlistValue(PlistDict{{"FileName", "pics"}, {"FileType", "Folder"}, {"fileSize", "0"}}));
  EXPECT_EQ(first[2], PlistValue(PlistDict{{"FileName", "old/kept.bin"}}));  // nothing known of it
  // The unknown path is left out here, since without a node or an earlier entry there is no
  // telling whether it is a file.
  EXPECT_EQ(set(), (PlistDict{{"doc.txt", true}, {"pics", false}}));
  struct stat info {};
  ASSERT_EQ(::stat(files.listFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An earlier session's entry keeps its type and size while its folder is not listed.
  PlistArray earlier = {PlistValue(PlistDict{{"FileName", "old/kept.bin"}, {"FileType", "File"}, {"fileSize", "77"},
                                             {"fileVersion", "2"}})};
  ASSERT_TRUE(platform::PropertyList::writeFile(files.listFile, PlistValue(earlier)));
  ASSERT_EQ(RestoreSetStore::saveDataToDisk(files, {"old/kept.bin"}, tree, state), Stored::Written);
  // Type and size come over from the earlier entry, but its fileVersion does not, as this is no
  // snapshot restore.
  EXPECT_EQ(list()[0], PlistValue(PlistDict{{"FileName", "old/kept.bin"}, {"FileType", "File"}, {"fileSize", "77"}}));
  EXPECT_EQ(set(), (PlistDict{{"old/kept.bin", true}}));
  EXPECT_EQ(RestoreSetStore::restoreFiles(files.listFile), (std::vector<std::string>{"old/kept.bin"}));
}

TEST_F(RestoreSetStoreTest, OnlySnapshotFilesCarryTheirVersion) {
  state.isDedup = true;
  state.isSnapShotForDedup = true;
  ASSERT_EQ(RestoreSetStore::saveDataToDisk(files, {"doc.txt", "pics"}, tree, state), Stored::Written);
  // doc.txt has version 4 in the tree; it is written only now that both flags are set, and the
  // folder still gets none.
  EXPECT_EQ(list()[0].asDict()->at("fileVersion"), PlistValue("4"));
  EXPECT_EQ(list()[1].asDict()->count("fileVersion"), 0u);
}

TEST_F(RestoreSetStoreTest, RsyncSnapshotFoldersNameTheAccountUser) {
  state.isZTSUser = false;
  state.loggedUserName = "local";
  state.userName = "acct";
  std::vector<std::unique_ptr<RemoteTreeNode>> top;
  // The name ends in the logged-in user, local; the set file must hold it with the account user
  // instead, so BackUp_nightly_local becomes BackUp_nightly_acct.
  top.push_back(tree.makeNode(*tree.root(), "BackUp_nightly_local"));
  tree.setChildren(*tree.root(), std::move(top));
  ASSERT_EQ(RestoreSetStore::saveDataToDisk(files, {"BackUp_nightly_local"}, tree, state), Stored::Written);
  EXPECT_EQ(set(), (PlistDict{{"BackUp_nightly_acct", false}}));
}

TEST_F(RestoreSetStoreTest, TheLastUncheckRemovesBothFilesAndAFailedStoreIsReported) {
  ASSERT_EQ(RestoreSetStore::saveDataToDisk(files, {"doc.txt"}, tree, state), Stored::Written);
  EXPECT_EQ(RestoreSetStore::saveDataToDisk(files, {}, tree, state), Stored::Emptied);
  // Both files must be gone before the folder below can be made under the list file's name.
  EXPECT_FALSE(testsupport::TempDir::exists(files.listFile));
  EXPECT_FALSE(testsupport::TempDir::exists(files.setFile));

  // A folder where the list file belongs: the store fails and says so.
  std::filesystem::create_directories(files.listFile);
  EXPECT_EQ(RestoreSetStore::saveDataToDisk(files, {"doc.txt"}, tree, state), Stored::Failed);
}

TEST(RestoreSchedule, TheButtonAsksOnlyWithoutARestoreSchedule) {
  using Step = RestoreSetStore::ScheduleStep;
  // The first flag says nothing is selected and wins over an existing schedule; only then does the
  // second decide between opening the editor and asking.
  EXPECT_EQ(RestoreSetStore::restoreSchedule(true, true), Step::NothingSelected);
  EXPECT_EQ(RestoreSetStore::restoreSchedule(false, true), Step::OpenEditor);
  EXPECT_EQ(RestoreSetStore::restoreSchedule(false, false), Step::AskFirst);
}

class RestoreDestinationTest : public ::testing::Test {
 protected:
  // A new object knows nothing but what is on disk, so calling this again acts as a restart. The
  // mounted volumes are read through the lambda when asked for, so a test may change them.
  RestoreDestination make() {
    return RestoreDestination({dir.file("RestorePath"), dir.file("home/Restored"), dir.file("home"), dir.file("media"),
                               [this] { return mounted; }});
  }
  testsupport::TempDir dir;
  std::vector<std::string> mounted;
};

TEST_F(RestoreDestinationTest, TheStoredPathCountsOnlyInsideTheHomeOrAMountedVolume) {
  const std::string home = dir.file("home");
  mounted = {dir.file("media/USB")};
  struct Row {
    std::string stored;
    std::string expected;
  };
  // The path with ".." begins with the home folder but leads out of it, and the one with a double
  // slash stays inside; both are turned down for the default.
  const std::vector<Row> rows = {
      {home + "/Docs/Out", home + "/Docs/Out"},
      {dir.file("media/USB/r"), dir.file("media/USB/r")},
      {dir.file("media/Gone/r"), home + "/Restored"},  // not mounted now
      {"/etc/x", home + "/Restored"},
      {"relative/x", home + "/Restored"},
      {home + "/../../etc", home + "/Restored"},
      {home + "//Docs", home + "/Restored"},
  };
  for (const auto& row : rows) {
    dir.write("RestorePath", row.stored);
    RestoreDestination destination = make();
    EXPECT_EQ(destination.setRestoreDestinationUI(), row.expected) << row.stored;
    // The chosen folder is created by the call, the default as well as a stored one.
    EXPECT_TRUE(std::filesystem::is_directory(row.expected));
    EXPECT_EQ(testsupport::TempDir::read(dir.file("RestorePath")), row.stored);  // left as it was
  }
  EXPECT_FALSE(std::filesystem::exists("/etc/x"));
}

TEST_F(RestoreDestinationTest, AMissingFileGetsTheDefaultAndAnEmptyOneStaysEmpty) {
  RestoreDestination destination = make();
  EXPECT_EQ(destination.setRestoreDestinationUI(), dir.file("home/Restored"));
  // A missing path file is filled with the default, whereas an empty one below is used as the
  // default but not rewritten.
  EXPECT_EQ(testsupport::TempDir::read(dir.file("RestorePath")), dir.file("home/Restored"));

  dir.write("RestorePath", "");
  EXPECT_EQ(make().setRestoreDestinationUI(), dir.file("home/Restored"));
  EXPECT_EQ(testsupport::TempDir::read(dir.file("RestorePath")), "");
}

TEST_F(RestoreDestinationTest, ChosenFoldersAreWriteTestedAndOnlyThePanelStoresThem) {
  RestoreDestination destination = make();
  destination.setRestoreDestinationUI();
  // A folder that is gone by the time it is taken (root may write any folder that exists).
  std::string locked = dir.file("home/gone");
  // Root ignores permission bits, so mode 0500 would refuse nothing there; the missing folder then
  // plays the unwritable one.
  if (::geteuid() != 0) {
    locked = dir.file("home/locked");
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
  }
  for (auto chooser : {RestoreDestination::Chooser::Panel, RestoreDestination::Chooser::PathControl}) {
    EXPECT_EQ(destination.chooseFolder(locked, chooser), RestoreDestination::Choice::NotWritable);
    // A refused folder leaves the destination as it was.
    EXPECT_EQ(destination.restoreDestination(), dir.file("home/Restored"));
  }
  const std::string open = dir.file("home/open");
  std::filesystem::create_directories(open);
  EXPECT_EQ(destination.chooseFolder(open, RestoreDestination::Chooser::PathControl), RestoreDestination::Choice::Taken);
  // A folder from the path control holds in memory only: reading the stored path again brings back
  // the default. The panel's choice is written, so a new object finds it.
  EXPECT_EQ(destination.restoreDestination(), open);
  EXPECT_EQ(destination.setRestoreDestinationUI(), dir.file("home/Restored"));  // lasted until now
  EXPECT_EQ(destination.chooseFolder(open, RestoreDestination::Chooser::Panel), RestoreDestination::Choice::Taken);
  EXPECT_EQ(make().setRestoreDestinationUI(), open);
  ::chmod(locked.c_str(), 0700);
  // The write test must not create the folder it tests.
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("home/gone")));
}

}  // namespace
