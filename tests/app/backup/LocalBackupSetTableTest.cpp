/*
 * Runs the backup set table on real files in a temporary folder, with a recording host and a
 * recording tree around it. A test writes the set file and the size file, lets the table read them
 * into the shared screen state, then acts on row numbers of that state. Results are read from four
 * places: the state, the files, the host's messages and calls, and the tree's log. The tree only
 * logs, so a removal leaves the set file as the test wrote it.
 */
#include "app/backup/LocalBackupSetTable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/apphelpers/DKUtilityTexts.h"
#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingLocalBackupHost.h"

namespace velmor::app {
namespace {

using Names = std::vector<std::string>;
using test::RecordingLocalBackupHost;

// Stands in for the file tree through which the table changes the set. Each call becomes one log
// line, so a test can compare both the calls and their order.
struct RecordingTree : FileSystemController {
  bool hasTreeModel() const override { return true; }
  void removeAllNode() override { log.push_back("removeAll"); }
  // The paths of one call share one line, such as "remove /a /b", which keeps a single call with
  // two paths apart from two calls.
  void removeNodesWithPathArray(const std::vector<std::string>& paths) override {
    std::string line = "remove";
    for (const auto& p : paths) line += " " + p;
    log.push_back(line);
  }
  void saveWithReload(bool) override { log.push_back("save"); }
  void addPathForBackup(const std::string& path, bool) override { log.push_back("add " + path); }
  void handleTimeMachine() override { log.push_back("timeMachine"); }
  void handleTimeMachinePath(const std::string& path) override { log.push_back("timeMachine " + path); }
  Names log;
};

class LocalBackupSetTableTest : public ::testing::Test {
 protected:
  LocalBackupSetTableTest() { table.setTree(&tree); }

  std::string file(int id) const { return host.applicationFilePath(id); }
  // A folder and a file of the set that exist, and one that does not.
  std::string folder() const { return host.files.path() + "/Documents"; }
  std::string present() const { return host.files.path() + "/notes.txt"; }
  // Never created, so it plays the member that has disappeared from the disk.
  std::string gone() const { return host.files.path() + "/gone.txt"; }

  void SetUp() override {
    ::mkdir(folder().c_str(), 0700);
    host.files.write("notes.txt", "x");
  }
  void writeSet(const Names& paths) {
    platform::PlistArray array;
    for (const auto& p : paths) array.emplace_back(p);
    platform::PropertyList::writeFile(file(LocalBackupSetTable::kLocalBackupsetFileId), platform::PlistValue(array));
  }
  // Writes the size file and makes it look secondsAgo old by the host's clock, not by real time.
  // The time stamp has to be set after the write, since writing would move it to the present.
  void writeSizes(const platform::PlistDict& sizes, int secondsAgo) {
    const std::string path = file(LocalBackupSetTable::kLocalBackupsetSizeFileId);
    platform::PropertyList::writeFile(path, platform::PlistValue(sizes));
    const auto when = host.clock - std::chrono::seconds(secondsAgo);
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // Keeps only the BackupSetChanged messages, so that other messages to the host do not disturb
  // the counts.
  std::vector<nlohmann::json> changeMessages() const {
    std::vector<nlohmann::json> out;
    for (const auto& m : host.messages)
      if (m["type"] == "BackupSetChanged") out.push_back(m);
    return out;
  }

  RecordingLocalBackupHost host;
  LocalBackupScreenState state;
  RecordingTree tree;
  // Declared last because it works on the state and host above: it is built after them and
  // destroyed before them.
  LocalBackupSetTable table{state, host};
};

TEST_F(LocalBackupSetTableTest, TheTimerRefreshesOnlyAfterARecentChangeOrWithAnEntryMissing) {
  struct Case {
    int secondsAgo;
    bool withMissing;
    bool refreshed;
  };
  // The limit for a recent change lies between 9 and 11 seconds. At 11 seconds the complete set is
  // left alone, at 9 it is read, and at 11 it is read after all because gone() has neither a file
  // nor a size.
  for (const Case& c : {Case{11, false, false}, Case{9, false, true}, Case{11, true, true}}) {
    SCOPED_TRACE(c.secondsAgo);
    // Starting from no rows makes a refresh visible: the rows stay empty unless tick() reads the
    // files.
    state.setRows.clear();
    writeSet(c.withMissing ? Names{folder(), gone()} : Names{folder()});
    writeSizes({{folder(), platform::PlistValue("2000")}}, c.secondsAgo);
    table.tick();
    // A refresh gives one row even with two members, because gone() has no entry in the size file.
    EXPECT_EQ(state.setRows.size(), c.refreshed ? 1u : 0u);
  }
}

TEST_F(LocalBackupSetTableTest, RowsComeFromTheSizeFileAndStaleKeysLeaveIt) {
  // Four members meet four sizes, but only three paths are in both: "unsized" has no size, and
  // "/home/elsewhere" is not in the set.
  writeSet({present(), folder(), gone(), host.files.path() + "/unsized"});
  writeSizes({{present(), platform::PlistValue("1000")},
              {folder(), platform::PlistValue("--")},
              {gone(), platform::PlistValue("500")},
              {"/home/elsewhere", platform::PlistValue("7")}},
             60);
  table.readBackupSetFromFile();
  ASSERT_EQ(state.setRows.size(), 3u);
  // Folders first; a member without a size yet has no row.
  EXPECT_EQ(state.setRows[0].fullPath, folder());
  EXPECT_TRUE(state.setRows[0].isFolder);
  EXPECT_EQ(state.setRows[0].sizeText, "--");
  // Looks a row up by path, since only the folder's place at the front is fixed here. The path
  // must belong to a row, because the result of the search is dereferenced directly.
  const auto row = [&](const std::string& p) {
    return *std::find_if(state.setRows.begin(), state.setRows.end(), [&](const auto& r) { return r.fullPath == p; });
  };
  // The size file still says 500 for this entry, but the row shows the notice in its place and
  // leaves the date empty.
  EXPECT_EQ(row(gone()).sizeText, "File/Folder is missing");
  EXPECT_EQ(row(gone()).modificationDate, "");
  // Only the length is compared, as the date itself depends on when the test wrote the file.
  EXPECT_EQ(row(present()).modificationDate.size(), 19u);
  EXPECT_EQ(row(present()).sizeText, "1.00 KB");
  // A missing entry still counts; "--" counts 0.
  EXPECT_TRUE(state.totalShown);
  // 1000 for the file, 0 for "--" and 500 for the missing entry make 1500. The stale 7 is left
  // out, or the total would be 1507.
  EXPECT_EQ(state.totalText, "Total Size: " + DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(1500.0)));
  EXPECT_EQ(state.changeSetButtonTitle, "Change Backup set");
  EXPECT_FALSE(state.defaultLabelShown);
  const auto sizes = platform::PropertyList::readDictionary(file(LocalBackupSetTable::kLocalBackupsetSizeFileId));
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->count("/home/elsewhere"), 0u);
  // One of the four keys has left the file. The key of the missing entry stays, because that path
  // is still a member of the set.
  EXPECT_EQ(sizes->size(), 3u);
}

TEST_F(LocalBackupSetTableTest, AnEmptySetEmptiesTheSizeFileAndShowsTheLabel) {
  writeSet({});
  writeSizes({{present(), platform::PlistValue("1000")}}, 60);
  table.readBackupSetFromFile();
  EXPECT_TRUE(state.setRows.empty());
  EXPECT_TRUE(state.defaultLabelShown);
  EXPECT_FALSE(state.totalShown);
  EXPECT_EQ(state.changeSetButtonTitle, "Add to Backup Set");
  const auto sizes = platform::PropertyList::readDictionary(file(LocalBackupSetTable::kLocalBackupsetSizeFileId));
  // The size file has to remain as a readable, empty dictionary; deleting it would fail here.
  ASSERT_TRUE(sizes);
  EXPECT_TRUE(sizes->empty());
}

TEST_F(LocalBackupSetTableTest, RemovingChosenRowsGoesThroughTheTree) {
  writeSet({present(), folder()});
  writeSizes({{present(), platform::PlistValue("1000")}, {folder(), platform::PlistValue("10")}}, 60);
  // The folder comes first, so row 0 is Documents and row 1 is notes.txt, the one removed next.
  table.readBackupSetFromFile();
  // Confirmed for one row: one message before the panel and one after the removal.
  table.deleteIndexes({1});
  EXPECT_EQ(host.removalPanels, Names{present()});
  EXPECT_EQ(changeMessages().size(), 2u);
  EXPECT_EQ(changeMessages()[0], (nlohmann::json{{"type", "BackupSetChanged"},
                                                  {"data", {{"Profile", "ann"}, {"UserName", "ann@example.com"},
                                                            {"ChangeType", "Local"}}},
                                                  {"tag", 0}}));
  // The save has to follow the removal, so that the tree stores the set without the path.
  EXPECT_EQ(tree.log, (Names{"remove " + present(), "save"}));
  // Cancelled: only the first message, and the tree is left alone.
  host.messages.clear();
  tree.log.clear();
  host.removeOnPanel = false;
  table.deleteIndexes({0});
  EXPECT_EQ(changeMessages().size(), 1u);
  EXPECT_TRUE(tree.log.empty());
  // A cancelled panel must leave no removal text behind, since handleTimeMachinePathRemoval()
  // works from that text.
  EXPECT_EQ(state.removalText, "");
  // Locked: nothing at all.
  host.messages.clear();
  host.locked = true;
  table.deleteIndexes({0});
  EXPECT_TRUE(host.messages.empty());
  // The panels are not cleared between the steps: one was confirmed, one cancelled, and the locked
  // call added none.
  EXPECT_EQ(host.removalPanels.size(), 2u);
}

TEST_F(LocalBackupSetTableTest, EveryRowRemovedEmptiesTheTreeOnlyWhenTheRowsAreTheWholeSet) {
  table.startBackupSetTimer();
  for (bool memberWithoutRow : {false, true}) {
    SCOPED_TRACE(memberWithoutRow);
    tree.log.clear();
    // Drops the "timer:on" of the start above, so the timer calls found below belong to this pass.
    host.calls.clear();
    // With gone() in the set there are three members but still two rows, as it has no size.
    // Removing both rows must then name their paths, because emptying the tree would also drop the
    // member nobody saw.
    writeSet(memberWithoutRow ? Names{present(), folder(), gone()} : Names{present(), folder()});
    writeSizes({{present(), platform::PlistValue("1000")}, {folder(), platform::PlistValue("10")}}, 60);
    table.readBackupSetFromFile();
    table.deleteIndexes({0, 1});
    if (memberWithoutRow) {
      // A prefix test: rfind from position 0 can match only at the start. The blank after "remove"
      // keeps "removeAll" from matching.
      EXPECT_EQ(tree.log.at(0).rfind("remove ", 0), 0u);
      EXPECT_EQ(tree.log.at(1), "save");
    } else {
      EXPECT_EQ(tree.log.at(0), "removeAll");
      // The refresh timer is switched off and on again around emptying the tree. These searches
      // prove that both calls happened, not their order.
      EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "timer:off"), host.calls.end());
      EXPECT_EQ(host.calls.back().rfind("console:", 0), 0u);
      EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "timer:on"), host.calls.end());
    }
  }
}

TEST_F(LocalBackupSetTableTest, ARemovalNeverCopiesTheWindowsTemporarySetOverTheSet) {
  writeSet({present(), folder()});
  // The temporary set has one entry and the real one two, so a copy would show in the count at the
  // end.
  platform::PropertyList::writeFile(file(LocalBackupSetTable::kTempLocalBackupsetFileId),
                                    platform::PlistValue(platform::PlistArray{platform::PlistValue(gone())}));
  writeSizes({{present(), platform::PlistValue("1000")}, {folder(), platform::PlistValue("10")}}, 60);
  table.readBackupSetFromFile();
  table.deleteIndexes({1});
  const auto set = platform::PropertyList::readFile(file(LocalBackupSetTable::kLocalBackupsetFileId));
  ASSERT_TRUE(set && set->asArray());
  // Still two, not one: the table itself does not write the set file on a removal but leaves that
  // to the tree.
  EXPECT_EQ(set->asArray()->size(), 2u);
}

TEST_F(LocalBackupSetTableTest, RemoveAllAsksFirstAndTimeMachineEntriesFollowRemovals) {
  // Queues one answer, 0, which refuses. The second call finds no queued answer and goes through.
  host.panelAnswers = {0};
  table.removeAllItems();
  EXPECT_TRUE(tree.log.empty());
  EXPECT_TRUE(changeMessages().empty());
  EXPECT_EQ(host.calls, Names{"console:LocalBackupSet"});
  ASSERT_EQ(host.panels.size(), 1u);
  EXPECT_EQ(host.panels[0].message, "Are you sure you want to remove all item(s) from backup set ?");

  table.removeAllItems();
  EXPECT_EQ(tree.log, (Names{"removeAll", "timeMachine"}));
  // Removing everything sends one message, after the consent, whereas removing chosen rows sends
  // one before the panel as well.
  EXPECT_EQ(changeMessages().size(), 1u);

  platform::PropertyList::writeFile(host.timeMachineListPath(),
                                    platform::PlistValue(platform::PlistArray{platform::PlistValue(present()),
                                                                               platform::PlistValue(gone())}));
  tree.log.clear();
  // Set by hand in place of a removal. Both paths are in the Time Machine list, but only the one
  // named here may reach the tree.
  state.removalText = present();
  table.handleTimeMachinePathRemoval();
  EXPECT_EQ(tree.log, Names{"timeMachine " + present()});
}

TEST_F(LocalBackupSetTableTest, DropsJoinTheSetInOrderOnlyWhileTheSetMayChange) {
  EXPECT_TRUE(table.validateDrop(true));
  EXPECT_FALSE(table.validateDrop(false));
  EXPECT_FALSE(table.acceptDrop({"/a"}, false));
  EXPECT_TRUE(table.acceptDrop({"/a", "/b", "/c"}, true));
  // The refused drop offered "/a" too; had it reached the tree, "/a" would be logged twice.
  EXPECT_EQ(tree.log, (Names{"add /a", "add /b", "add /c"}));
  state.changeSetButtonEnabled = false;
  EXPECT_FALSE(table.validateDrop(true));
}

TEST_F(LocalBackupSetTableTest, SortingKeepsTheSelectedRowSelected) {
  host.files.write("b.txt", "x");
  host.files.write("a.txt", "x");
  const std::string a = host.files.file("a.txt"), b = host.files.file("b.txt");
  writeSet({a, b, present()});
  writeSizes({{a, platform::PlistValue("300")}, {b, platform::PlistValue("100")}, {present(), platform::PlistValue("200")}},
             60);
  table.readBackupSetFromFile();
  // The key "fileVersion" sorts by size, and true means ascending: 100, 200, 300 puts b.txt first.
  table.sortByKey("fileVersion", true);
  EXPECT_EQ(state.setRows[0].fullPath, b);
  state.selectedSetRows = {0};
  // Descending gives a.txt, notes.txt, b.txt, so the selection has to move from row 0 to row 2 to
  // stay on b.txt.
  table.sortByKey("fileVersion", false);
  EXPECT_EQ(state.setRows[0].fullPath, a);
  ASSERT_EQ(state.selectedSetRows.size(), 1u);
  EXPECT_EQ(state.setRows[state.selectedSetRows[0]].fullPath, b);
  state.selectedSetRows.clear();
  table.sortByKey("fullPath", true);
  EXPECT_EQ(state.setRows[0].fullPath, a);
}

TEST_F(LocalBackupSetTableTest, TheUsedSpaceOfTheDestination) {
  host.files.write("file6.plist", "/media/USB\n");
  state.mLocalVolume = "USB";
  table.updateLocalBackupUsedSapce();
  // The count is only requested here; the spinner runs until one of the folderSizeCalculation
  // calls reports back.
  EXPECT_TRUE(state.usedSpaceSpinning);
  EXPECT_EQ(host.calls, Names{"folderSize"});

  state.usedSpaceText = "Space used: 1 KB";
  // Negative values are codes, not sizes: they stop the spinner and keep the last known text. The
  // spinner is set again in each pass because the pass before stopped it.
  for (double code : {-1.0, -2.0}) {
    state.usedSpaceSpinning = true;
    table.folderSizeCalculationDidFinish(code);
    EXPECT_FALSE(state.usedSpaceSpinning);
    EXPECT_EQ(state.usedSpaceText, "Space used: 1 KB");
  }
  table.folderSizeCalculationDidFinish(2500);
  EXPECT_EQ(state.usedSpaceText, "Space used: 2.5 KB");
  // The file keeps the plain byte count, not the rounded text of the label.
  EXPECT_EQ(testsupport::TempDir::read(file(LocalBackupSetTable::kLocalDriveUsedSpaceFileId)), "2500");
  struct stat info {};
  ASSERT_EQ(::stat(file(LocalBackupSetTable::kLocalDriveUsedSpaceFileId).c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Unlike the negative codes, a failure replaces the old figure with zero.
  table.folderSizeCalculationDidFail();
  EXPECT_EQ(state.usedSpaceText, "Space used: 0 bytes");

  // Not asked while a re-index runs, or without a writable destination.
  host.calls.clear();
  host.reIndexing = true;
  table.updateLocalBackupUsedSapce();
  // Switched off again so that the second refusal can come only from the unwritable destination.
  host.reIndexing = false;
  host.unwritable.insert("/media/USB");
  table.updateLocalBackupUsedSapce();
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace velmor::app
