/*
 * Runs batches of inserts, refreshes and deletes through the wrapper, and reads that a request
 * picks by its "operationType". Writes report success as a bool, and the tests check their effect
 * through a second connection to the same index file. Reads hand records or an error to a
 * callback. A batch takes effect whole or not at all. When the index cannot be opened, the wrapper
 * still exists with a null queue: it fails writes and answers reads with an error.
 */
#include "common/db/LocalDBQueueWrapper.h"

#include <filesystem>
#include <thread>

#include "common/foundation/DKUtilityFiles.h"
#include "tests/common/db/LocalIndexFixture.h"

namespace {

namespace fs = std::filesystem;
using velmor::LocalDBQueueWrapper;
using velmor::LocalIndexEntry;
using velmor::LocalIndexResultRecord;
using platform::PlistDict;
using platform::PlistValue;

class LocalDBQueueWrapperTest : public testsupport::LocalIndexTest {
 protected:
  static LocalIndexEntry entry(const std::string& path, const std::string& version = "1",
                               const std::string& lmd = "d", const std::string& checksum = "") {
    // The stored name is built from the path, so a read's result tells which row it came from, and
    // entries with different paths get different stored names.
    return LocalIndexEntry{path, checksum, lmd, "10", version, "fid", "mpc", "enc:" + path};
  }
  std::unique_ptr<LocalDBQueueWrapper> make(bool dedup = false) {
    return std::make_unique<LocalDBQueueWrapper>(indexPath(), dedup);
  }
  // The "encFilename"s (or "FileName"s) a read hands over; "error" when it failed; "none" when the
  // request was refused without a call.
  static std::vector<std::string> read(LocalDBQueueWrapper& wrapper, const PlistDict& request,
                                       const char* key = "encFilename") {
    std::vector<std::string> out;
    int calls = 0;
    // The callback fills locals of this function, so the answer has to arrive before the call
    // returns; the count below checks that. The results are then sorted, which means these tests
    // say nothing about the order of rows.
    const bool ran = wrapper.selectQueryLocalDatabase(request, [&](auto records, auto error) {
      ++calls;
      if (error) out.push_back("error");
      for (const auto& r : records) out.push_back(r.value(key).value_or("-"));
    });
    if (!ran) out.push_back("none");
    EXPECT_EQ(calls, ran ? 1 : 0);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LocalDBQueueWrapperTest, AddingMakesFoldersAndRefreshesAnExistingRow) {
  auto wrapper = make();
  // c.txt and C.txt become two rows of one folder, so file names are told apart by case.
  ASSERT_TRUE(wrapper->localDBInsertOperation({entry("/root.txt"), entry("/a/b/c.txt", "4"), entry("/a/b/C.txt")}));
  EXPECT_EQ(rows("SELECT dkfolder.NAME, dkfile.NAME, FILE_OR_FOLDER, HASH_VALUE FROM dkfile JOIN dkfolder USING "
                 "(DIRID) ORDER BY dkfile.NAME"),
            (std::vector<std::string>{"'/a/b/'|'C.txt'|1|1234567", "'/a/b/'|'c.txt'|4|1234567",
                                      "'/'|'root.txt'|1|1234567"}));
  // A refresh replaces the date but does not lower the version: c.txt holds 4, is offered 1 and
  // stays at 4, while root.txt goes from 1 to 7.
  ASSERT_TRUE(wrapper->localDBInsertOperation({entry("/a/b/c.txt", "1", "d2")}));
  ASSERT_TRUE(wrapper->localDBInsertOperation({entry("/root.txt", "7", "d3")}));
  // Quotes are part of the stored names, so the SQL literal '''c.txt''' stands for the text
  // 'c.txt' with its quotes.
  EXPECT_EQ(rows("SELECT NAME, FILE_LMD, FILE_OR_FOLDER FROM dkfile WHERE NAME IN ('''c.txt''', '''root.txt''') "
                 "ORDER BY NAME"),
            (std::vector<std::string>{"'c.txt'|d2|4", "'root.txt'|d3|7"}));
}

TEST_F(LocalDBQueueWrapperTest, DedupEntriesWithoutChecksumOnlyRefresh) {
  auto wrapper = make(true);
  // The second value is the checksum. With dedup on, unknown.txt has neither a checksum nor a row
  // to refresh, so it is dropped without failing the batch.
  ASSERT_TRUE(wrapper->updateLocalDatabase(
      {{"/d/known.txt", "sum1", "d1", "10", "", "", "", "", "", "2", "fid", "mpc", "enc"},
       {"/d/unknown.txt", "", "d1", "10", "", "", "", "", "", "2", "fid", "mpc", "enc"}},
      0));
  // The empty checksum does not wipe the known one: the row keeps sum1 while its date and version
  // move on to d2 and 3.
  ASSERT_TRUE(wrapper->updateLocalDatabase({{"/d/known.txt", "", "d2", "11", "", "", "", "", "", "3", "f", "m", "e"}},
                                           0));
  EXPECT_EQ(rows("SELECT NAME, CHECKSUM, FILE_LMD, FILE_OR_FOLDER FROM dkfile"),
            (std::vector<std::string>{"'known.txt'|sum1|d2|3"}));
}

TEST_F(LocalDBQueueWrapperTest, DeletingSubtreesKeepsLookalikeFoldersAndTheRootRow) {
  auto wrapper = make();
  ASSERT_TRUE(wrapper->localDBInsertOperation(
      {entry("/a_b/x.txt"), entry("/a_b/s/y.txt"), entry("/axb/z.txt"), entry("/f.txt"), entry("/g.txt")}));
  // Operation 1 deletes, where 0 adds or refreshes. An underscore in a LIKE pattern matches any
  // single character, so an unescaped "/a_b/" would take "/axb/" along; z.txt must survive.
  ASSERT_TRUE(wrapper->updateLocalDatabase({{"/a_b/"}, {"/f.txt"}}, 1));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile ORDER BY NAME"), (std::vector<std::string>{"'g.txt'", "'z.txt'"}));
  // Deleting "/" empties the index but leaves the root's folder row, and the insert further down
  // shows that root files can still be stored afterwards.
  ASSERT_TRUE(wrapper->localDBDeleteOperation({"/"}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfolder"), (std::vector<std::string>{"'/'"}));
  EXPECT_EQ(rows("SELECT count(*) FROM dkfile"), (std::vector<std::string>{"0"}));
  ASSERT_TRUE(wrapper->localDBInsertOperation({entry("/later.txt")}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile"), (std::vector<std::string>{"'later.txt'"}));
}

TEST_F(LocalDBQueueWrapperTest, FailedBatchRollsBackWhole) {
  auto wrapper = make();
  // The third entry refreshes the first with the second's stored name, which the index then refuses.
  execute("CREATE UNIQUE INDEX oneStoredName ON dkfile (ENC_NAME)");
  LocalIndexEntry clash = entry("/n/good.txt");
  clash.encFilename = "enc:/n/other.txt";
  EXPECT_FALSE(wrapper->localDBInsertOperation({entry("/n/good.txt"), entry("/n/other.txt"), clash}));
  EXPECT_EQ(rows("SELECT count(*) FROM dkfile"), (std::vector<std::string>{"0"}));
  // The count includes the root's own row. A '/n/' row left over from the failed batch would make
  // it two.
  EXPECT_EQ(rows("SELECT count(*) FROM dkfolder"), (std::vector<std::string>{"1"}));
}

TEST_F(LocalDBQueueWrapperTest, ReadsByRequestType) {
  auto wrapper = make();
  // The all-zero date keeps hidden.txt out of the reads. It has version 8, lies in /Docs and is
  // even asked for by name, yet no expected list holds it.
  ASSERT_TRUE(wrapper->localDBInsertOperation(
      {entry("/Docs/a.txt", "2"), entry("/Docs/sub/b.txt", "5"), entry("/Docs2/c.txt", "9"), entry("/r.txt"),
       entry("/Docs/it's \"x\" 50%.txt", "3"), entry("/Docs/hidden.txt", "8", "0000/00/00 00:00:00")}));
  struct Case {
    const char* name;
    PlistDict request;
    std::vector<std::string> expected;
    // The search cases look at "FileName" instead, which there carries the full path.
    const char* key = "encFilename";
  };
  // Type 2 wants versions strictly above the given one: a.txt has exactly 2 and is left out, and
  // /Docs2 does not count as below /Docs. Type 3 maps folders, written without a leading slash and
  // "" for the root, to file names; a name listed twice gives one record. Type 4 takes the percent
  // sign literally and also matches folder paths, so "sub" finds b.txt. Type 5 returns a whole
  // subtree. Bad data for a known type reaches the callback as an error, whereas an unknown or
  // absent type is refused with no call.
  const std::vector<Case> cases{
      {"folder versions above 2",
       {{"operationType", 2}, {"data", PlistDict{{"RootPath", "/Docs"}, {"folderVersionInfo", "2"}}}},
       {"enc:/Docs/it's \"x\" 50%.txt", "enc:/Docs/sub/b.txt"}},
      {"listed files of one folder",
       {{"operationType", 3},
        {"data", PlistDict{{"Docs", platform::PlistArray{PlistValue("a.txt"), PlistValue("a.txt"),
                                                          PlistValue("hidden.txt")}}}}},
       {"enc:/Docs/a.txt"}},
      {"listed files of the root", {{"operationType", 3}, {"data", PlistDict{{"", platform::PlistArray{"r.txt"}}}}},
       {"enc:/r.txt"}},
      {"search with a quote and a percent",
       {{"operationType", 4}, {"data", PlistDict{{"SearchKey", "\" 50%"}, {"PathRootForSearch", "/Docs"}}}},
       {"/Docs/it's \"x\" 50%.txt"},
       "FileName"},
      {"search in folder paths",
       {{"operationType", 4}, {"data", PlistDict{{"SearchKey", "sub"}, {"PathRootForSearch", "/"}}}},
       {"/Docs/sub/b.txt"},
       "FileName"},
      {"folder restore", {{"operationType", 5}, {"data", "/Docs"}},
       {"enc:/Docs/a.txt", "enc:/Docs/it's \"x\" 50%.txt", "enc:/Docs/sub/b.txt"}},
      {"no match", {{"operationType", 5}, {"data", "/none"}}, {}},
      {"malformed data", {{"operationType", 5}, {"data", 3}}, {"error"}},
      {"unknown type", {{"operationType", 6}, {"data", "/Docs"}}, {"none"}},
      {"no type", {{"data", "/Docs"}}, {"none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(*wrapper, c.request, c.key), c.expected);
  }
}

TEST_F(LocalDBQueueWrapperTest, ConcurrentReadersEachGetTheirOwnResults) {
  auto wrapper = make();
  std::vector<LocalIndexEntry> entries;
  // Folder n holds n + 1 files, from one in /f0 to eight in /f7, so a reader that got another's
  // records would see a wrong count.
  for (int folder = 0; folder < 8; ++folder)
    for (int file = 0; file <= folder; ++file)
      entries.push_back(entry("/f" + std::to_string(folder) + "/x" + std::to_string(file)));
  ASSERT_TRUE(wrapper->localDBInsertOperation(entries));
  std::vector<std::thread> readers;
  // Sized before any thread starts and not resized later. Each reader writes to its own slot only,
  // so the slots need no lock.
  std::vector<std::vector<std::string>> got(8);
  for (int folder = 0; folder < 8; ++folder) {
    // The folder number is copied because the loop variable changes while the threads run. What is
    // captured by reference outlives them, as they are joined below.
    readers.emplace_back([&, folder] {
      for (int round = 0; round < 20; ++round) {
        got[folder] = read(*wrapper, {{"operationType", 5}, {"data", "/f" + std::to_string(folder)}});
        // Stopping at the first wrong count keeps that result in the slot for the checks after the
        // join; another round would overwrite it.
        if (got[folder].size() != static_cast<std::size_t>(folder + 1)) return;
      }
    });
  }
  for (auto& t : readers) t.join();
  for (int folder = 0; folder < 8; ++folder) {
    ASSERT_EQ(got[folder].size(), static_cast<std::size_t>(folder + 1)) << folder;
    for (const auto& name : got[folder]) EXPECT_TRUE(name.starts_with("enc:/f" + std::to_string(folder) + "/"));
  }
}

TEST_F(LocalDBQueueWrapperTest, AnIndexThatCannotBeOpenedFailsWritesAndStillAnswersReads) {
  const std::string blocked = dir_.write("blocked", "a file where the folder should be");
  LocalDBQueueWrapper wrapper(blocked + "/alice.dkenc", false);
  EXPECT_EQ(wrapper.dbQueue(), nullptr);
  EXPECT_FALSE(wrapper.localDBInsertOperation({entry("/a.txt")}));
  EXPECT_FALSE(wrapper.localDBDeleteOperation({"/a.txt"}));
  // A request of a known type still gets its one call, with an error, so a caller waiting for the
  // callback is not left hanging.
  EXPECT_EQ(read(wrapper, {{"operationType", 5}, {"data", "/"}}), (std::vector<std::string>{"error"}));

  // A file that is no index of this key is left as it was.
  const std::string foreign = dir_.write("foreign.dkenc", std::string(4096, 'x'));
  LocalDBQueueWrapper other(foreign, false);
  EXPECT_EQ(other.dbQueue(), nullptr);
  EXPECT_EQ(testsupport::TempDir::read(foreign), std::string(4096, 'x'));
}

TEST_F(LocalDBQueueWrapperTest, NoWalJournalOnFatVolumes) {
  const std::string fat = dir_.path() + "/fat";
  platform::VolumeMonitorOptions options;
  // The mount table is made up: it puts a vfat volume at the "fat" folder and ext4 everywhere
  // else. The folder itself is an ordinary one.
  options.mountInfoPath =
      dir_.write("mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n40 1 8:17 / " + fat + " rw - vfat /dev/sdb1 rw\n");
  options.volumesRoot = dir_.path();
  options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
  {
    // The inner scope destroys the wrapper before the journal mode is read from the file.
    LocalDBQueueWrapper onFat(fat + "/LDBNEW/root/alice.dkenc", false);
    ASSERT_NE(onFat.dbQueue(), nullptr);
  }
  {
    auto plain = make();
  }
  // The options set above outlast the wrappers, so they are put back before other code asks about
  // volumes.
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt);
  // SQLite records WAL mode in the database file, so a new connection sees "wal" there. "delete"
  // is its default mode, which shows that WAL was not switched on for the fat volume.
  EXPECT_EQ(rows("PRAGMA journal_mode", fat + "/LDBNEW/root/alice.dkenc"), (std::vector<std::string>{"delete"}));
  EXPECT_EQ(rows("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
}

}  // namespace
