#include "common/db/LocalVDDatabaseWrapper.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/db/LocalDBPathsFile.h"
#include "common/foundation/DKUtilityFiles.h"
#include "tests/common/db/LocalIndexFixture.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TestResource.h"

namespace {

namespace fs = std::filesystem;
using velmor::LocalVDDatabaseWrapper;
using Values = LocalVDDatabaseWrapper::Values;

class LocalVDDatabaseWrapperTest : public testsupport::LocalIndexTest {};

// Runs first in this program, before any test starts a thread.
TEST_F(LocalVDDatabaseWrapperTest, IndexWrittenByOneProcessOpensInAnotherWithTheSameKey) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto wrapper = makeWrapper();
    const bool ok = wrapper->initializeDatabaseAtPath(folder(), kUser, true) &&
                    insert({record("/Users/a/report.pdf"), record("/Users/a/Docs/b.txt")});
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto reader = makeWrapper();
  ASSERT_TRUE(reader->initializeDatabaseAtPath(folder(), kUser, true));
  std::vector<std::string> names;
  reader->fetchChildrenForPath("Users/a", [&](auto records, auto error) {
    EXPECT_FALSE(error);
    for (const auto& r : records) names.push_back(*r.value("FileType") + " " + *r.value("FileName"));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"D /Users/a/Docs/", "F report.pdf"}));

  // The file is encrypted: without the key nothing is readable.
  velmor::Database plain(indexPath());
  ASSERT_TRUE(plain.openWithOutKey());
  EXPECT_FALSE(plain.goodConnection());
}

TEST_F(LocalVDDatabaseWrapperTest, InitialisingAgainKeepsTheTablesAndOneRootRow) {
  makeIndex();
  insert({record("/x.txt")});
  makeIndex();
  EXPECT_EQ(rows("SELECT NAME, FILE_LMD, FILE_SIZE, LEVEL_NO FROM dkfolder"),
            (std::vector<std::string>{"'/'||1024|0"}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile"), (std::vector<std::string>{"'x.txt'"}));
  EXPECT_EQ(rows("PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
}

TEST_F(LocalVDDatabaseWrapperTest, NoWalJournalOnFatOrNetworkVolumes) {
  const std::string fat = dir_.path() + "/fat";
  const std::string net = dir_.path() + "/net";
  platform::VolumeMonitorOptions options;
  options.mountInfoPath = dir_.write("mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                  "40 1 8:17 / " + fat + " rw - vfat /dev/sdb1 rw\n"
                                                  "41 1 0:50 / " + net + " rw - nfs4 server:/x rw\n");
  options.volumesRoot = dir_.path();
  options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
  for (const std::string& volume : {fat, net}) {
    SCOPED_TRACE(volume);
    const std::string indexFolder = volume + "/LDBNEW/root/";
    auto wrapper = makeWrapper();
    ASSERT_TRUE(wrapper->initializeDatabaseAtPath(indexFolder, kUser, true));
    EXPECT_EQ(rows("PRAGMA journal_mode", indexFolder + kUser + ".dkenc"), (std::vector<std::string>{"delete"}));
  }
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt);
}

TEST_F(LocalVDDatabaseWrapperTest, FormerIndexIsMovedAndTheDeviceListNamesTheIndex) {
  {
    auto former = makeIndex();
  }
  fs::rename(indexPath(), folder() + "alice_Dedup.dkenc");
  const std::string list = dir_.path() + "/dbpaths.xml";
  ASSERT_TRUE(velmor::LocalDBPathsFile::write(
      list, {{"other", "dev1", "/LDBNEW/other/bob.dkenc", "Bob's \"Mac\" & <co>"},
             {"root", "dev2", "/LDBNEW/root/alice_Dedup.dkenc", "x_Dedup.dkenc"}}));

  auto wrapper = makeWrapper();
  ASSERT_TRUE(wrapper->initializeDatabaseAtPath(folder(), kUser, true));
  EXPECT_TRUE(fs::exists(indexPath()));
  EXPECT_FALSE(fs::exists(folder() + "alice_Dedup.dkenc"));
  const auto entries = velmor::LocalDBPathsFile::read(list);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].nickName, "Bob's \"Mac\" & <co>");
  EXPECT_EQ((*entries)[1].dbPath, "/LDBNEW/root/alice.dkenc");
  EXPECT_EQ((*entries)[1].nickName, "x_Dedup.dkenc");  // only the path is renamed

  // With both names present the index stays and so does the former file.
  fs::copy_file(indexPath(), folder() + "alice_Dedup.dkenc");
  insert({record("/kept.txt")});
  ASSERT_TRUE(makeWrapper()->initializeDatabaseAtPath(folder(), kUser, true));
  EXPECT_TRUE(fs::exists(folder() + "alice_Dedup.dkenc"));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile"), (std::vector<std::string>{"'kept.txt'"}));
}

TEST_F(LocalVDDatabaseWrapperTest, DeviceListWithEntryKeepsOtherRootsAndPutsTheCurrentLast) {
  using Entry = velmor::LocalDBPathsFile::Entry;
  const std::vector<Entry> entries{{"a", "1", "/LDBNEW/a/u.dkenc", "A"}, {"b", "2", "/LDBNEW/b/u.dkenc", "B"}};
  const auto updated = velmor::LocalDBPathsFile::withEntry(entries, {"a", "9", "/LDBNEW/a/u.dkenc", "A2"});
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_EQ(updated[0].serverRoot, "b");
  EXPECT_EQ(updated[1].deviceId, "9");
  EXPECT_FALSE(velmor::LocalDBPathsFile::read(dir_.write("broken.xml", "<dbpaths><dbpathinfo")));
}

TEST_F(LocalVDDatabaseWrapperTest, DedupIndexFolderMustBeLdbnewAndAServerRoot) {
  testsupport::TestResource resource(platform::PlistDict{{"ApplicationName", platform::PlistValue("Velmor")}});
  testsupport::FakeDaemonServices::Scoped services;
  services->setTypeOfUser(kUser, 1);
  const std::string base = dir_.path() + "/VelmorLocal/LDBNEW/root";
  EXPECT_FALSE(makeWrapper()->initializeDatabaseAtPath(base, kUser, true));
  EXPECT_FALSE(fs::exists(base));
  auto wrapper = makeWrapper();
  EXPECT_TRUE(wrapper->initializeDatabaseAtPath(base + "/", kUser, true));
  EXPECT_TRUE(wrapper->isDedupServer());
  EXPECT_EQ(rows("SELECT sql LIKE '%CHECKSUM char(256)%' FROM sqlite_master WHERE name = 'dkfile'", base + "/alice.dkenc"),
            (std::vector<std::string>{"1"}));
}

TEST_F(LocalVDDatabaseWrapperTest, IndexWhoseTablesCannotBeMadeAnswersNoAndLeavesNoFile) {
  // A folder in the way of the index's journal makes every write fail.
  fs::create_directories(folder() + "alice.dkenc-journal");
  fs::create_directories(folder() + "alice.dkenc-wal");
  EXPECT_FALSE(makeWrapper()->initializeDatabaseAtPath(folder(), kUser, true));
  EXPECT_FALSE(fs::exists(indexPath()));
}

TEST_F(LocalVDDatabaseWrapperTest, ProgressDatabaseCollectsRecordsAndTakesItsFinishedName) {
  auto wrapper = makeWrapper();
  wrapper->setWifrArididIndex(3);
  ASSERT_TRUE(wrapper->initializeDatabaseAtPath(folder(), "", false));
  const std::string progress = wrapper->tempFilePath();
  EXPECT_TRUE(progress.ends_with(".dkt.wifi_3.progress")) << progress;

  Values eleven = record("/a.txt");
  eleven.pop_back();
  std::string error;
  EXPECT_FALSE(wrapper->insertRecord(eleven, false, false, &error));
  EXPECT_TRUE(wrapper->insertRecord(record("/a.txt"), false, false, &error)) << error;
  EXPECT_FALSE(wrapper->insertRecord(record("/a.txt"), false, false, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(wrapper->insertRecord(record("/b.txt"), false, true, &error));
  EXPECT_TRUE(wrapper->deleteRecord("/gone/", false, false));
  // Names differ in case only: two rows.
  EXPECT_TRUE(wrapper->insertRecord(record("/A.txt"), false, false));
  wrapper->commitTransaction();
  wrapper->unInitializeDatabase();

  const std::string finished = progress.substr(0, progress.size() - std::string(".progress").size());
  EXPECT_FALSE(fs::exists(progress));
  EXPECT_TRUE(wrapper->tempFilePath().empty());
  EXPECT_EQ(rows("SELECT FILEPATH, OPERATION_TYPE, VERSION FROM FILE_TABLE_TEMP ORDER BY FILEPATH", finished),
            (std::vector<std::string>{"/A.txt|INSERT|1", "/a.txt|INSERT|1", "/gone/|DELETE|"}));
}

TEST_F(LocalVDDatabaseWrapperTest, ProgressDatabasesOfOneSecondGetTheirOwnFiles) {
  auto first = makeWrapper();
  auto second = makeWrapper();
  ASSERT_TRUE(first->initializeDatabaseAtPath(folder(), "", false));
  ASSERT_TRUE(first->insertRecord(record("/one.txt"), false, false));
  first->commitTransaction();
  first->unInitializeDatabase();
  ASSERT_TRUE(second->initializeDatabaseAtPath(folder(), "", false));
  second->commitTransaction();
  second->unInitializeDatabase();
  int finished = 0;
  for (const auto& entry : fs::directory_iterator(folder())) finished += entry.path().extension() == ".dkt";
  EXPECT_EQ(finished, 2);
}

TEST_F(LocalVDDatabaseWrapperTest, DedupProgressDatabaseKeepsItsProgressName) {
  testsupport::FakeDaemonServices::Scoped services;
  services->setTypeOfUser(kUser, 2);
  auto wrapper = makeWrapper();
  ASSERT_TRUE(wrapper->initializeDatabaseAtPath(folder(), kUser, false));
  const std::string progress = wrapper->tempFilePath();
  wrapper->commitTransaction();
  wrapper->unInitializeDatabase();
  EXPECT_TRUE(fs::exists(progress));
}

TEST_F(LocalVDDatabaseWrapperTest, DirectInsertMakesFoldersAndRefreshesExistingRows) {
  makeIndex();
  ASSERT_TRUE(insert({record("/a/b/c.txt", "d1", 10, 2), record("/a/b/C.txt"), record("/top.jpg")}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfolder ORDER BY NAME"), (std::vector<std::string>{"'/'", "'/a/'", "'/a/b/'"}));
  EXPECT_EQ(rows("SELECT dkfolder.NAME, dkfile.NAME, FILE_OR_FOLDER, HASH_VALUE, THUMB FROM dkfile JOIN dkfolder "
                 "USING (DIRID) ORDER BY dkfile.NAME"),
            (std::vector<std::string>{"'/a/b/'|'C.txt'|1|1234567|0", "'/a/b/'|'c.txt'|2|1234567|0",
                                      "'/'|'top.jpg'|1|1234567|1"}));

  // Version 1 keeps the stored version; another replaces it.
  ASSERT_TRUE(insert({record("/a/b/c.txt", "d2", 20, 1)}));
  EXPECT_EQ(rows("SELECT FILE_LMD, FILE_SIZE, FILE_OR_FOLDER FROM dkfile WHERE NAME = '''c.txt'''"),
            (std::vector<std::string>{"d2|20|2"}));
  ASSERT_TRUE(insert({record("/a/b/c.txt", "d3", 30, 5)}));
  EXPECT_EQ(rows("SELECT FILE_LMD, FILE_SIZE, FILE_OR_FOLDER FROM dkfile WHERE NAME = '''c.txt'''"),
            (std::vector<std::string>{"d3|30|5"}));

  // Other operation types change nothing and succeed.
  EXPECT_TRUE(makeWrapper()->updateMasterDatabaseTable(folder(), kUser, nullptr, {record("/z.txt")}, "insert"));
  EXPECT_EQ(rows("SELECT count(*) FROM dkfile"), (std::vector<std::string>{"3"}));
}

TEST_F(LocalVDDatabaseWrapperTest, DedupRecordsCarryTheirChecksumAndAnEmptyOneOnlyRefreshes) {
  testsupport::FakeDaemonServices::Scoped services;
  services->setTypeOfUser(kUser, 1);
  makeIndex();
  auto dedup = [](const std::string& path, const std::string& checksum, const std::string& lmd) {
    Values values = record(path, lmd);
    values.insert(values.begin() + 1, checksum);
    return values;
  };
  ASSERT_TRUE(insert({dedup("/a/known.txt", "abc", "d1"), dedup("/a/new.txt", "", "d1")}));
  ASSERT_TRUE(insert({dedup("/a/known.txt", "", "d2")}));
  EXPECT_EQ(rows("SELECT NAME, CHECKSUM, FILE_LMD FROM dkfile"), (std::vector<std::string>{"'known.txt'|abc|d2"}));
}

TEST_F(LocalVDDatabaseWrapperTest, DirectDeleteRemovesWholeSubtreesAndSingleFiles) {
  makeIndex();
  ASSERT_TRUE(insert({record("/a_b/x.txt"), record("/a_b/sub/y.txt"), record("/axb/z.txt"), record("/a_b2/w.txt"),
                      record("/k/one.txt"), record("/k/two.txt")}));
  ASSERT_TRUE(makeWrapper()->updateMasterDatabaseTable(folder(), kUser, nullptr, {{"/a_b/"}, {"/k/one.txt"}},
                                                       "Delete"));
  EXPECT_EQ(rows("SELECT NAME FROM dkfolder ORDER BY NAME"),
            (std::vector<std::string>{"'/'", "'/a_b2/'", "'/axb/'", "'/k/'"}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile ORDER BY NAME"),
            (std::vector<std::string>{"'two.txt'", "'w.txt'", "'z.txt'"}));
  // Deleting "/" empties the index but keeps the root row, so files in "/" can be added again.
  ASSERT_TRUE(makeWrapper()->updateMasterDatabaseTable(folder(), kUser, nullptr, {{"/"}}, "Delete"));
  EXPECT_EQ(rows("SELECT NAME FROM dkfolder"), (std::vector<std::string>{"'/'"}));
  ASSERT_TRUE(insert({record("/again.txt")}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile"), (std::vector<std::string>{"'again.txt'"}));
}

TEST_F(LocalVDDatabaseWrapperTest, FailedBatchRollsBackWholeAndReportsTheError) {
  makeIndex();
  // The third record refreshes the first with the second's stored name, which the index then refuses.
  execute("CREATE UNIQUE INDEX oneStoredName ON dkfile (ENC_NAME)");
  std::string error;
  EXPECT_FALSE(insert({record("/n/good.txt", "2024/01/02", 10, 1, "e1"), record("/n/other.txt", "2024/01/02", 10, 1, "e2"),
                       record("/n/good.txt", "2024/01/03", 10, 1, "e2")},
                      &error));
  EXPECT_NE(error.find("UNIQUE constraint failed"), std::string::npos) << error;
  EXPECT_EQ(rows("SELECT count(*) FROM dkfile"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfolder"), (std::vector<std::string>{"'/'"}));
  // Without the clash the file goes in.
  EXPECT_TRUE(insert({record("/n/good.txt")}));
}

TEST_F(LocalVDDatabaseWrapperTest, MissingIndexIsNotCreatedByAnUpdate) {
  std::string error;
  EXPECT_FALSE(insert({record("/a.txt")}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(indexPath()));
}

TEST_F(LocalVDDatabaseWrapperTest, MergeAppliesInsertsAndDeletesAndPacesItsWrites) {
  makeIndex();
  ASSERT_TRUE(insert({record("/old/gone.txt"), record("/keep/stay.txt")}));
  auto progress = makeWrapper();
  ASSERT_TRUE(progress->initializeDatabaseAtPath(folder(), "", false));
  for (int i = 0; i < 120; ++i)
    ASSERT_TRUE(progress->insertRecord(record("/new" + std::to_string(i) + "/f.txt", "d", i, 3), false, false));
  ASSERT_TRUE(progress->insertRecord(record("/folder/only/"), false, false));
  ASSERT_TRUE(progress->deleteRecord("/old/", false, false));
  ASSERT_TRUE(progress->updateRecord({"/keep/stay.txt", "x", 1, "", "", 0, "UPDATE", "", "", 9, "", "", ""}, false,
                                     false));
  progress->commitTransaction();
  const std::string path = progress->tempFilePath();
  progress->unInitializeDatabase();

  auto merger = makeWrapper();
  merger->openDatabaseAtPath(folder(), fs::path(path.substr(0, path.rfind('.'))).filename().string());
  ASSERT_NE(merger->dataBaseHandle(), nullptr);
  pauses_.clear();
  std::string error;
  ASSERT_TRUE(merger->updateMasterDatabase(folder(), kUser, &error)) << error;
  EXPECT_GE(pauses_.size(), 2u);
  for (auto d : pauses_) EXPECT_EQ(d, std::chrono::milliseconds(100));
  EXPECT_EQ(rows("SELECT count(*) FROM dkfile WHERE FILE_OR_FOLDER = 3"), (std::vector<std::string>{"120"}));
  EXPECT_EQ(rows("SELECT NAME FROM dkfile WHERE NAME IN ('''gone.txt''', '''stay.txt''', '''only''')"),
            (std::vector<std::string>{"'stay.txt'"}));
  EXPECT_EQ(rows("SELECT count(*) FROM dkfolder WHERE NAME IN ('''/folder/only/''', '''/old/''')"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(rows("SELECT FILE_LMD FROM dkfile WHERE NAME = '''stay.txt'''"), (std::vector<std::string>{"2024/01/02"}));
}

TEST_F(LocalVDDatabaseWrapperTest, PathScrambleRoundTripsAndKeepsSeparators) {
  for (const std::string path : {"/Users/o'neil/a\\b.txt", "/Ünïcödé/😀.png", ""}) {
    SCOPED_TRACE(path);
    const std::string scrambled = LocalVDDatabaseWrapper::encryptPath(path);
    if (!path.empty()) {
      EXPECT_NE(scrambled, path);
    }
    EXPECT_EQ(LocalVDDatabaseWrapper::decryptPath(scrambled), path);
  }
  EXPECT_EQ(LocalVDDatabaseWrapper::encryptPath("/'\\"), "/'\\");
  // Each unit is raised by 63: "a" (U+0061) becomes U+00A0.
  EXPECT_EQ(LocalVDDatabaseWrapper::encryptPath("/a"), "/\xC2\xA0");
}

}  // namespace
