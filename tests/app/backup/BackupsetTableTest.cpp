// The Backup tab's online set table: the refresh rule, rows from the size file or (dedup status on) from
// the dedup details in their order, missing texts, totals, the default rows while nobody is signed in, the
// removal flows through the tree with their "BackupSetChanged" messages, drops and sorting.
#include "app/backup/BackupsetTable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using Names = std::vector<std::string>;

// Answers come from plain fields, and what the table does is recorded: messages, calls, panels and
// questions have their own lists, so a test can count one kind without the others. The application
// files are real ones in a temporary folder, named after their id.
struct SetTableHost : BackupsetTableHost {
  std::string applicationFilePath(int id) const override { return files.file("file" + std::to_string(id) + ".plist"); }
  std::string accountUserName() const override { return account; }
  std::string consoleUserName() const override { return "ann"; }
  std::string accountPlanType() const override { return plan; }
  bool isDedupServer() const override { return dedupServer; }
  bool dedupStatusOn() const override { return dedupStatus; }
  bool setLocked() const override { return locked; }
  bool backupRunning() const override { return running; }
  void setEnumNow(bool value) override { calls.push_back(value ? "enumNow(on)" : "enumNow(off)"); }
  void startEnumerationForFiles() override { calls.push_back("startEnumeration"); }
  void sendData(const nlohmann::json& message, int) override { messages.push_back(message); }
  void updateDetailsServer(const std::string& channel) override { calls.push_back("console(" + channel + ")"); }
  bool showRemovalPanel(const std::string& paths) override {
    panels.push_back(paths);
    return removeAnswer;
  }
  bool ask(const std::string& message) override {
    questions.push_back(message);
    return yes;
  }
  std::string homeFolder() const override { return "/home/ann"; }
  std::string volumesRoot() const override { return "/media"; }
  std::string startupVolumeName() const override { return "Computer"; }
  // Starts-with test: "/media/USB/photos" counts as connected, "/home/ann/Documents" does not.
  bool connectedViaNetworkOrUSB(const std::string& path) const override { return path.rfind("/media/USB", 0) == 0; }
  // Fixed when the host is built, so a file's age is measured from one moment and does not grow
  // while a test runs.
  std::chrono::system_clock::time_point now() const override { return clock; }
  void containerSetMainUI() override { calls.push_back("container.setMainUI"); }

  testsupport::TempDir files;
  std::string account = "ann@example.com", plan = "Personal";
  bool dedupServer = false, dedupStatus = false, locked = false, running = false, removeAnswer = true, yes = true;
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
  std::vector<nlohmann::json> messages;
  Names calls, panels, questions;
};

// Notes what it is asked to do and touches no file, so a "removal" leaves the set on disk as it
// was and a later step can read or remove the same entries again.
struct SetTableTree : FileSystemController {
  bool hasTreeModel() const override { return true; }
  void removeNodesWithPathArray(const std::vector<std::string>& paths) override {
    std::string line = "remove";
    for (const auto& p : paths) line += " " + p;
    log.push_back(line);
  }
  void saveWithReload(bool) override { log.push_back("save"); }
  void addPathForBackup(const std::string& path, bool) override { log.push_back("add " + path); }
  void handleTimeMachine() override { log.push_back("timeMachine"); }
  void saveDataToDisk() override { log.push_back("saveDataToDisk"); }
  Names log;
};

// Documents and notes.txt are written before each test, while a name given to gone() is not
// created by anyone here, so it stands for an entry that has vanished from disk.
class BackupsetTableTest : public ::testing::Test {
 protected:
  BackupsetTableTest() { table.setTree(&tree); }
  void SetUp() override {
    host.files.write("Documents/a.txt", "a");
    host.files.write("notes.txt", "x");
  }
  std::string folder() const { return host.files.path() + "/Documents"; }
  std::string present() const { return host.files.path() + "/notes.txt"; }
  std::string gone(const char* name = "gone") const { return host.files.path() + "/" + name; }
  std::string file(int id) const { return host.applicationFilePath(id); }
  void writeSet(const Names& paths) {
    PlistArray array;
    for (const auto& p : paths) array.emplace_back(p);
    ASSERT_TRUE(platform::PropertyList::writeFile(file(BackupsetTable::kBackupsetFileId), PlistValue(array)));
  }
  void write(int id, const PlistDict& values, int secondsAgo = 0) {
    ASSERT_TRUE(platform::PropertyList::writeFile(file(id), PlistValue(values)));
    // Dates the file relative to host.clock, which the host reports as the present. to_time_t
    // keeps whole seconds, so an age can be off by a fraction of a second; the tests use 4 and 6
    // to stay clear of the five-second limit.
    const auto when = std::chrono::system_clock::to_time_t(host.clock - std::chrono::seconds(secondsAgo));
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, file(id).c_str(), times, 0);
  }
  Names paths() const {
    Names out;
    for (const auto& row : table.state().rows) out.push_back(row.fullPath);
    return out;
  }
  std::size_t changeMessages() const {
    std::size_t n = 0;
    for (const auto& m : host.messages)
      if (m["type"] == "BackupSetChanged" && m["data"]["ChangeType"] == "Online") ++n;
    return n;
  }

  SetTableHost host;
  SetTableTree tree;
  BackupsetTable table{host};
};

TEST_F(BackupsetTableTest, TheTimerRefreshesWithinFiveSecondsOfAChangeOrWithAnEntryMissing) {
  struct Case {
    int secondsAgo;
    bool withMissing;
    bool refreshed;
  };
  for (const Case& c : {Case{6, false, false}, Case{4, false, true}, Case{6, true, true}}) {
    SCOPED_TRACE(std::to_string(c.secondsAgo) + (c.withMissing ? " with a missing entry" : ""));
    // Rows are emptied by hand, so a row after the tick proves that the size file was read. An age
    // of 6 seconds is too old by itself; with an entry missing from disk a file of the same age is
    // read.
    table.state().rows.clear();
    Names set{folder()};
    if (c.withMissing) set.push_back(gone());
    writeSet(set);
    PlistDict sizes{{folder(), "2048"}};
    if (c.withMissing) sizes[gone()] = "10";
    write(BackupsetTable::kBackupsetSizeFileId, sizes, c.secondsAgo);
    table.tick();
    EXPECT_EQ(!table.state().rows.empty(), c.refreshed);
  }
}

// The daemon's results may land just before a tick's five seconds begin: a size file rewritten since the
// table read it is read again however old its time, and one not rewritten is not.
TEST_F(BackupsetTableTest, ASizeFileRewrittenSinceTheLastReadIsReadAgainPastFiveSeconds) {
  writeSet({folder()});
  write(BackupsetTable::kBackupsetSizeFileId, {{folder(), "--"}}, 0);
  table.readBackupSetFromFile("");
  ASSERT_EQ(table.state().rows.size(), 1u);
  EXPECT_EQ(table.state().rows[0].sizeText, "--");
  // The new time lies before the one of the first read, so a rule that looked for a later time
  // would pass this rewrite by.
  write(BackupsetTable::kBackupsetSizeFileId, {{folder(), "2048"}}, 6);
  table.tick();
  ASSERT_EQ(table.state().rows.size(), 1u);
  EXPECT_NE(table.state().rows[0].sizeText, "--");
  // Emptied again: the file has not been rewritten since the last tick, so this one must leave the
  // rows alone.
  table.state().rows.clear();
  table.tick();
  EXPECT_TRUE(table.state().rows.empty()) << "read once, the old file is not read at every tick";
}

TEST_F(BackupsetTableTest, RowsSizesMissingTextsAndTheTotal) {
  writeSet({folder(), present(), gone("f"), gone("d"), gone("u")});
  write(BackupsetTable::kBackupsetSizeFileId, {{folder(), "--"}, {present(), "1500"}, {gone("f"), "100"},
                                               {gone("d"), "--"}, {gone("u"), "0"}, {gone("stale"), "9"}});
  // The details decide the missing text: IsFile "1" gives "File is missing", "0" gives "Folder is
  // missing", and gone("u"), which has no details, gets "File/Folder is missing".
  write(BackupsetTable::kDedupBackupsetSizeFileId,
        {{gone("f"), PlistDict{{"IsFile", "1"}}}, {gone("d"), PlistDict{{"IsFile", "0"}}}});
  table.readBackupSetFromFile({});
  std::map<std::string, std::pair<std::string, std::string>> shown;
  for (const auto& row : table.state().rows) shown[row.fullPath] = {row.sizeText, row.statusText};
  // Documents exists, so its "--" is shown as it is; the missing text replaces a size just where
  // the path is gone, even a size such as 100.
  EXPECT_EQ(shown[folder()], (std::pair<std::string, std::string>{"--", ""}));
  EXPECT_EQ(shown[present()].first, "1.50 KB");
  EXPECT_EQ(shown[gone("f")], (std::pair<std::string, std::string>{"File is missing", "File is missing"}));
  EXPECT_EQ(shown[gone("d")].first, "Folder is missing");
  EXPECT_EQ(shown[gone("u")].first, "File/Folder is missing");
  EXPECT_EQ(table.state().rows.front().fullPath, folder());  // folders first
  // A key no longer in the set leaves the table and the file; the missing entry's size still counts.
  EXPECT_EQ(shown.count(gone("stale")), 0u);
  EXPECT_EQ(platform::PropertyList::readDictionary(file(BackupsetTable::kBackupsetSizeFileId))->count(gone("stale")), 0u);
  EXPECT_TRUE(table.state().totalShown);
  // 1500 + 100 + 0 = 1600 bytes, in steps of 1000; "--" counts as nothing. The stale 9 is out,
  // since 1609 would read 1.61 KB.
  EXPECT_EQ(table.state().totalText, "Total Size: 1.60 KB");

  // Only "--" sizes: a total of 0 hides the label. An empty set empties the table and the size file.
  writeSet({folder()});
  write(BackupsetTable::kBackupsetSizeFileId, {{folder(), "--"}});
  table.readBackupSetFromFile({});
  EXPECT_FALSE(table.state().totalShown);
  writeSet({});
  table.readBackupSetFromFile({});
  EXPECT_TRUE(table.state().rows.empty());
  EXPECT_TRUE(table.state().emptyLabelShown);
  // The file must still be there with an empty dictionary in it: without a result to read, the
  // optional would not equal PlistDict{}.
  EXPECT_EQ(platform::PropertyList::readDictionary(file(BackupsetTable::kBackupsetSizeFileId)), PlistDict{});
}

TEST_F(BackupsetTableTest, NobodySignedInShowsTheDefaultRows) {
  host.account.clear();
  // A size file is lying there, but without an account its entry must not become a row.
  write(BackupsetTable::kBackupsetSizeFileId, {{present(), "10"}});
  table.readBackupSetFromFile({});
  EXPECT_EQ(paths(), (Names{"/home/ann/Desktop", "/home/ann/Music", "/home/ann/Documents", "/home/ann/Pictures"}));
  for (const auto& row : table.state().rows) EXPECT_EQ(row.sizeText, "--");
}

TEST_F(BackupsetTableTest, DedupRowsComeInTheScansOrderWithCountsAndScanning) {
  host.dedupServer = host.dedupStatus = true;
  writeSet({folder(), present(), gone()});
  // Four entries and an order file for three: indexes "0" to "2" name present(), folder() and
  // gone(), and nothing is filed under "3". gone() has no fileSize, which is what keeps
  // enumerationInProgress on.
  write(BackupsetTable::kDedupBackupsetSizeFileId,
        {{folder(), PlistDict{{"fileSize", "2000"}, {"fileCount", 3}, {"IsFile", "0"}}},
         {present(), PlistDict{{"fileSize", "10"}, {"fileCount", 1}, {"IsFile", "1"}}},
         {gone(), PlistDict{{"IsFile", "1"}}},
         {gone("stale"), PlistDict{{"IsFile", "1"}}}});
  write(BackupsetTable::kDedupBackupsetOrderFileId, {{"0", present()}, {"1", folder()}, {"2", gone()}});
  table.checkForFileCountAndSize();
  // As many rows as the details held when read: the stale entry's index has no path in the order file.
  ASSERT_EQ(paths(), (Names{present(), folder(), gone(), ""}));
  EXPECT_EQ(table.state().rows[0].statusText, "1 File");
  EXPECT_EQ(table.state().rows[1].statusText, "3 Files");
  EXPECT_EQ(table.state().rows[1].sizeText, "2.00 KB");
  EXPECT_EQ(table.state().rows[2].statusText, "File is missing");
  EXPECT_TRUE(table.state().enumerationInProgress);  // one entry not scanned yet
  // The stale entry is dropped from the file during the read, after it has already been counted as
  // a row.
  EXPECT_EQ(platform::PropertyList::readDictionary(file(BackupsetTable::kDedupBackupsetSizeFileId))->count(gone("stale")),
            0u);

  // Two entries without sizes: the first shows "Scanning...", the next nothing; an index missing from the
  // order file gives an empty "Folder is missing" row.
  write(BackupsetTable::kDedupBackupsetSizeFileId,
        {{folder(), PlistDict{{"IsFile", "0"}}}, {present(), PlistDict{{"IsFile", "1"}}}});
  write(BackupsetTable::kDedupBackupsetOrderFileId, {{"0", folder()}, {"1", present()}});
  table.checkForFileCountAndSize();
  EXPECT_EQ(table.state().rows[0].statusText, "Scanning...");
  EXPECT_EQ(table.state().rows[1].statusText, "");
  write(BackupsetTable::kDedupBackupsetSizeFileId,
        {{folder(), PlistDict{{"fileSize", "1"}, {"fileCount", 1}}}, {present(), PlistDict{{"fileSize", "1"}, {"fileCount", 1}}}});
  write(BackupsetTable::kDedupBackupsetOrderFileId, {{"0", folder()}});
  table.checkForFileCountAndSize();
  ASSERT_EQ(table.state().rows.size(), 2u);
  EXPECT_EQ(table.state().rows[1].fullPath, "");
  EXPECT_EQ(table.state().rows[1].statusText, "Folder is missing");
  // Both entries have their sizes now, so it is the index without a path that keeps the scan open;
  // the complete order file below ends it.
  EXPECT_TRUE(table.state().enumerationInProgress);
  write(BackupsetTable::kDedupBackupsetOrderFileId, {{"0", folder()}, {"1", present()}});
  table.checkForFileCountAndSize();
  EXPECT_FALSE(table.state().enumerationInProgress);
}

TEST_F(BackupsetTableTest, TheDedupTotalLine) {
  table.updateFileCount({{"fileCount", 1}, {"fileSize", "0 bytes"}});
  EXPECT_FALSE(table.state().totalShown);  // only with dedup status on
  host.dedupServer = host.dedupStatus = true;
  // "0 bytes" is put into the two-decimal form "0.00 bytes", while "3.1 MB" below is taken over as
  // it is. The count picks "File" for 1 and "Files" for 12.
  table.updateFileCount({{"fileCount", 1}, {"fileSize", "0 bytes"}});
  EXPECT_EQ(table.state().totalText, "Total: 1 File / 0.00 bytes");
  table.updateFileCount({{"fileCount", 12}, {"fileSize", "3.1 MB"}});
  EXPECT_EQ(table.state().totalText, "Total: 12 Files / 3.1 MB");
}

TEST_F(BackupsetTableTest, RemovalLockedCancelledConfirmedAndDuringADedupBackup) {
  writeSet({folder(), present()});
  write(BackupsetTable::kBackupsetSizeFileId, {{folder(), "10"}, {present(), "20"}});
  table.readBackupSetFromFile({});
  // The removals below go by row number, 0 for the folder and 1 for notes.txt, hence the ASSERT on
  // the order.
  ASSERT_EQ(paths(), (Names{folder(), present()}));

  host.locked = true;
  // The lock stops the removal before the first message and before the panel.
  table.deleteIndexes({1});
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(host.panels.empty());
  host.locked = false;

  // Cancelled: the first "BackupSetChanged" has gone already; nothing is removed.
  host.removeAnswer = false;
  table.deleteIndexes({1});
  EXPECT_EQ(host.panels, (Names{present()}));
  EXPECT_EQ(changeMessages(), 1u);
  EXPECT_TRUE(tree.log.empty());
  EXPECT_TRUE(table.state().removalText.empty());

  // Confirmed: the tree removes the path and saves, and a second message follows.
  host.removeAnswer = true;
  // host.messages has not been cleared, so 3 is the 1 from the cancelled removal plus 2 from this
  // one, before and after the panel.
  table.deleteIndexes({1});
  EXPECT_EQ(tree.log, (Names{"remove " + present(), "save"}));
  EXPECT_EQ(changeMessages(), 3u);

  // A dedup account during a backup is asked first; No removes nothing.
  tree.log.clear();
  // Cleared so that the count at the end covers the dedup steps alone, both the No and the Yes.
  host.messages.clear();
  host.dedupServer = host.dedupStatus = true;
  host.running = true;
  host.yes = false;
  table.deleteIndexes({0});
  EXPECT_EQ(host.questions.size(), 1u);
  EXPECT_TRUE(tree.log.empty());
  host.yes = true;
  host.calls.clear();
  // removeAnswer is still true from above, so Yes to the question is enough to get through to the
  // tree.
  table.deleteIndexes({0});
  EXPECT_EQ(tree.log.front(), "remove " + table.state().rows[0].fullPath);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "startEnumeration"), 1);
  EXPECT_EQ(changeMessages(), 0u);  // dedup accounts rescan instead
}

TEST_F(BackupsetTableTest, RemoveAllAnsweredNoOnlyReloadsAndTellsTheConsole) {
  writeSet({folder(), present()});
  write(BackupsetTable::kBackupsetSizeFileId, {{folder(), "10"}, {present(), "20"}});
  table.readBackupSetFromFile({});
  host.yes = false;
  table.deleteAllItems();
  EXPECT_TRUE(tree.log.empty());
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "console(OnlineBackupSet)"), 1);
  host.yes = true;
  table.deleteAllItems();
  // Both rows go to the tree in one call, in table order.
  EXPECT_EQ(tree.log.front(), "remove " + folder() + " " + present());
  // Counted over both runs: the No sent nothing and the Yes one message, where a confirmed
  // deleteIndexes sends two.
  EXPECT_EQ(changeMessages(), 1u);
}

TEST_F(BackupsetTableTest, DropsOnAnUnlimitedPlanSkipUSBAndNetworkVolumes) {
  EXPECT_FALSE(table.validateDrop(true, false));
  EXPECT_FALSE(table.validateDrop(false, true));
  EXPECT_TRUE(table.validateDrop(true, true));
  EXPECT_FALSE(table.acceptDrop({"/home/ann/x"}, false));
  host.plan = "Unlimited";
  // Still true although one of the two paths is skipped. The plan decides: on "Personal" the same
  // USB path is added below. The log also shows that the refused drop of /home/ann/x added
  // nothing.
  EXPECT_TRUE(table.acceptDrop({"/media/USB/photos", "/home/ann/Documents"}, true));
  EXPECT_EQ(tree.log, (Names{"add /home/ann/Documents"}));
  host.plan = "Personal";
  tree.log.clear();
  table.acceptDrop({"/media/USB/photos"}, true);
  EXPECT_EQ(tree.log, (Names{"add /media/USB/photos"}));
}

TEST_F(BackupsetTableTest, SortingKeepsTheSelectedRow) {
  writeSet({folder(), present(), gone()});
  write(BackupsetTable::kBackupsetSizeFileId, {{folder(), "5000"}, {present(), "10"}, {gone(), "300"}});
  table.readBackupSetFromFile({});
  table.state().selectedRows = {0};
  const std::string chosen = table.state().rows[0].fullPath;
  // Sizes 10, 300 and 5000 put the folder last, so this order wins over folders first. The
  // selection is held as row numbers and has to be moved with its row, here from 0 to 2.
  table.sortByKey("fileVersion", true);
  EXPECT_EQ(paths(), (Names{present(), gone(), folder()}));
  ASSERT_EQ(table.state().selectedRows.size(), 1u);
  EXPECT_EQ(table.state().rows[table.state().selectedRows[0]].fullPath, chosen);
  table.sortByKey("Filename", false);
  EXPECT_EQ(table.state().rows[table.state().selectedRows[0]].fullPath, chosen);
}

// Derives from the online fixture to use the same files, host and recording tree. Both tables hang
// on them, but the tests here drive network, which keeps an online part in state() and its own
// rows in network().
class NetworkDriveBackupSetTableTest : public BackupsetTableTest {
 protected:
  NetworkDriveBackupSetTableTest() { network.setTree(&tree); }
  void writeNetworkSet(const Names& paths) {
    PlistArray array;
    for (const auto& p : paths) array.emplace_back(p);
    ASSERT_TRUE(platform::PropertyList::writeFile(file(NetworkDriveBackupSetTable::kNetworkDriveBackupSetFileId),
                                                  PlistValue(array)));
  }
  Names networkPaths() const {
    Names out;
    for (const auto& row : network.network().rows) out.push_back(row.fullPath);
    return out;
  }
  NetworkDriveBackupSetTable network{host};
};

TEST_F(NetworkDriveBackupSetTableTest, TheNetworkRowsComeOnlyWithDedupStatusAndMissingIsOneText) {
  writeSet({present(), gone("online")});
  write(BackupsetTable::kBackupsetSizeFileId, {{present(), "10"}, {gone("online"), "5"}});
  write(BackupsetTable::kDedupBackupsetSizeFileId, {{gone("online"), PlistDict{{"IsFile", "1"}}}});
  writeNetworkSet({folder(), gone("share")});
  // gone("share") is in the set but not on disk, gone("old") is in neither place; the first stays
  // as a missing row, the second is dropped from the table and the file.
  write(NetworkDriveBackupSetTable::kNetworkDriveSizeFileId, {{folder(), "1500"}, {gone("share"), "500"}, {gone("old"), "1"}});
  network.readBackupSetFromFile({});
  EXPECT_TRUE(network.network().rows.empty());  // outside dedup-status mode nothing fills them
  // The online side's missing entry has the one missing text, whatever the details say.
  for (const auto& row : network.state().rows)
    if (row.fullPath == gone("online")) {
      EXPECT_EQ(row.sizeText, "File/Folder is missing");
      EXPECT_EQ(row.statusText, "");
    }

  host.dedupServer = host.dedupStatus = true;
  network.readBackupSetFromFile({});
  EXPECT_EQ(networkPaths(), (Names{folder(), gone("share")}));
  EXPECT_EQ(network.network().rows[0].sizeText, "1.50 KB");
  EXPECT_EQ(network.network().rows[1].sizeText, "File/Folder is missing");
  // 1500 + 500 = 2000 bytes, so the missing share's size still counts.
  EXPECT_EQ(network.network().totalText, "Total Size: 2.00 KB");
  EXPECT_EQ(platform::PropertyList::readDictionary(file(NetworkDriveBackupSetTable::kNetworkDriveSizeFileId))
                ->count(gone("old")),
            0u);
  // A total of 0 is still shown.
  write(NetworkDriveBackupSetTable::kNetworkDriveSizeFileId, {{folder(), "--"}});
  network.updateNetworkDriveSize();
  // Checks the start of the text and that something follows it; the online table hides its label
  // at 0.
  EXPECT_EQ(network.network().totalText.rfind("Total Size: ", 0), 0u);
  EXPECT_GT(network.network().totalText.size(), std::string("Total Size: ").size());
}

TEST_F(NetworkDriveBackupSetTableTest, ATickHasNoExistenceTest) {
  writeSet({gone()});
  // Six seconds old with its entry missing: BackupsetTable reads the file in that case, this table
  // does not.
  write(BackupsetTable::kBackupsetSizeFileId, {{gone(), "10"}}, 6);
  network.tick();
  EXPECT_TRUE(network.state().rows.empty());
  write(BackupsetTable::kBackupsetSizeFileId, {{gone(), "10"}}, 4);
  network.tick();
  EXPECT_EQ(network.state().rows.size(), 1u);
}

TEST_F(NetworkDriveBackupSetTableTest, RemovalsSendNoChangeAndRemovingEveryRowLaysTheTabOutAgain) {
  // Without dedup status the network part stays empty, and there would be nothing to remove.
  host.dedupServer = host.dedupStatus = true;
  writeNetworkSet({folder(), present()});
  write(NetworkDriveBackupSetTable::kNetworkDriveSizeFileId, {{folder(), "10"}, {present(), "20"}});
  network.updateNetworkDriveSize();
  // One of two rows: the tree removes and saves, but the tab is not laid out again and, unlike in
  // the online table, no "BackupSetChanged" goes out.
  network.deleteNetworkIndexes({1});
  EXPECT_EQ(tree.log, (Names{"remove " + present(), "save"}));
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "container.setMainUI"), 0);

  tree.log.clear();
  // Both rows are still there to be removed, since the tree merely recorded the first removal.
  // Taking every row out adds saveDataToDisk and one setMainUI.
  network.deleteNetworkIndexes({0, 1});
  EXPECT_EQ(tree.log, (Names{"remove " + folder() + " " + present(), "save", "saveDataToDisk"}));
  EXPECT_TRUE(network.network().rows.empty());
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "container.setMainUI"), 1);
  EXPECT_TRUE(host.messages.empty());

  // Remove all: the same, then the tree's whole history-folder handling.
  network.updateNetworkDriveSize();
  // The update above has filled the rows again from the size file; without rows the line expected
  // below would name no paths.
  tree.log.clear();
  network.deleteAllNetworkItems();
  EXPECT_EQ(tree.log, (Names{"remove " + folder() + " " + present(), "save", "saveDataToDisk", "timeMachine"}));
  EXPECT_TRUE(host.messages.empty());
}

}  // namespace
}  // namespace velmor::app
