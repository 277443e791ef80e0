#include <filesystem>

#include "common/db/Database.h"
#include "daemon/console/OlderFlowRecordBatches.h"
#include "tests/daemon/console/RecordDatabaseFixture.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;
using velmor::daemon::OlderFlowRecordBatches;
using Engine = OlderFlowRecordBatches::Engine;

// The older job path's side: one account, its operation's profile, a mount table of one drive.
class FakeOlderFlowHost : public OlderFlowRecordBatches::Host {
 public:
  std::string account() override { return "acct"; }
  std::string profile() override { return "ann"; }
  bool isDedup(const std::string&) override { return dedup; }
  bool isVolume(const std::string& path) override { return path == mounted; }
  void markBackedUp(const std::vector<std::string>& paths, const std::string& profileName, bool cdp) override {
    marked.push_back({paths.size(), profileName + (cdp ? " cdp" : "")});
  }
  std::optional<std::string> batchTimestamp() override { return std::string("stamp"); }
  std::string mpcFolder(const std::string&) override { return "/Mac"; }
  void dispatch(std::function<void()> work) override { work(); }

  bool dedup = false;
  std::string mounted;
  std::vector<std::pair<std::size_t, std::string>> marked;
};

class OlderFlowRecordBatchesTest : public RecordDatabaseTest {
 protected:
  OlderFlowRecordBatchesTest() { batches_.setPause([](std::chrono::milliseconds) {}); }
  // A record of a real file (online rows need its date).
  OlderFlowRecordBatches::Record onlineRecord(int n) {
    const std::string path = dir_.write("files/f" + std::to_string(n) + ".txt", "x");
    return {{"LDBFilePath", path}, {"LDBFileSize", 1}};
  }
  static OlderFlowRecordBatches::Record localRecord(int n) {
    const std::string path = "/home/ann/f" + std::to_string(n);
    return {{"LDBFilePath", path}, {"LDBFileSize", 1}, {path, 1}, {"folderID", "fid"}, {"mpcName", "Mac"},
            {"encFilename", "e"}};
  }
  static long long rowsIn(const std::string& path, bool keyed) {
    velmor::Database db(path);
    if (!(keyed ? db.open() : db.openWithOutKey())) return -1;
    return db.longForQuery("SELECT count(*) FROM FILE_TABLE_TEMP").value_or(-1);
  }
  std::vector<std::string> filesIn(const std::string& folder, const std::string& ending) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().string().ends_with(ending)) found.push_back(e.path().string());
    return found;
  }
  std::string drive() const { return dir_.path() + "/media/Disk"; }
  std::string destinationFolder() const { return drive() + "/Velmor/acct/LDB"; }
  void localBackup(bool smallFiles) {
    host_older_.mounted = drive();
    OlderFlowRecordBatches::State state;
    state.isLocalBackup = true;
    state.isLessThan3MBBackupStartedSchB = smallFiles;
    state.localBackupDestinationPath = drive();
    state.volumePathOfCurrentLocalBackup = drive();
    batches_.setState(state);
  }

  FakeOlderFlowHost host_older_;
  OlderFlowRecordBatches batches_{host_older_};
};

TEST_F(OlderFlowRecordBatchesTest, TheFileDatabaseGetsBatchesOfTwoThousandPaths) {
  batches_.addBackedUpFile("");
  batches_.addBackedUpFile("/private/var/tmp/x");
  for (int n = 0; n < 1999; ++n) batches_.addBackedUpFile("/home/ann/f" + std::to_string(n));
  EXPECT_TRUE(host_older_.marked.empty());
  EXPECT_EQ(batches_.pendingBackedUpFiles(), 1999u);
  OlderFlowRecordBatches::State state;
  state.isCDPBackupRunning = true;
  batches_.setState(state);
  batches_.addBackedUpFile("/home/ann/last");
  EXPECT_EQ(host_older_.marked, (std::vector<std::pair<std::size_t, std::string>>{{2000, "ann cdp"}}));
  EXPECT_EQ(batches_.pendingBackedUpFiles(), 0u);
}

TEST_F(OlderFlowRecordBatchesTest, OnlineRecordsAreWrittenPerEngineAtOneThousandAndAFlushClosesBoth) {
  for (int n = 0; n < 999; ++n) batches_.insertRecord(onlineRecord(n), Engine::one, false);
  for (int n = 0; n < 5; ++n) batches_.insertRecord(onlineRecord(5000 + n), Engine::two, false);
  const std::string first = batches_.changeFilePath(Engine::one);
  const std::string second = batches_.changeFilePath(Engine::two);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);
  EXPECT_EQ(rowsIn(first, false), 0);
  batches_.insertRecord(onlineRecord(999), Engine::one, false);
  EXPECT_EQ(rowsIn(first, false), 1000);
  EXPECT_EQ(batches_.bufferSize(Engine::one), 0u);
  EXPECT_EQ(batches_.bufferSize(Engine::two), 5u);
  {
    velmor::Database db(first);
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_EQ(db.stringForQuery("SELECT BKSET_LMD FROM FILE_TABLE_TEMP LIMIT 1"), "stamp");
    EXPECT_EQ(db.stringForQuery("SELECT OPERATION_TYPE FROM FILE_TABLE_TEMP LIMIT 1"), "INSERT");
  }
  // A flush without a record: engine two's five are written, nothing twice, and both files are finished.
  batches_.insertRecord(std::nullopt, Engine::one, true);
  const std::string finishedFirst = first.substr(0, first.size() - 9);
  const std::string finishedSecond = second.substr(0, second.size() - 9);
  EXPECT_EQ(rowsIn(finishedFirst, false), 1000);
  EXPECT_EQ(rowsIn(finishedSecond, false), 5);
  EXPECT_TRUE(filesIn(folder("acct"), ".progress").empty());
  EXPECT_TRUE(batches_.changeFilePath(Engine::one).empty());

  // A flush with empty buffers: the change file a record opened is closed and named, with no rows.
  batches_.insertRecord(onlineRecord(7000), Engine::one, false);
  batches_.commitEngine1Files();
  const std::string third = batches_.changeFilePath(Engine::one);
  batches_.insertRecord(std::nullopt, Engine::one, true);
  EXPECT_EQ(rowsIn(third.substr(0, third.size() - 9), false), 1);
  EXPECT_TRUE(filesIn(folder("acct"), ".progress").empty());

  // A dedup account buffers nothing online.
  host_older_.dedup = true;
  batches_.insertRecord(onlineRecord(8000), Engine::one, false);
  EXPECT_EQ(batches_.bufferSize(Engine::one), 0u);
}

TEST_F(OlderFlowRecordBatchesTest, LocalRecordsCommitAtOneThousandDuringSmallFileBackupsAndFiveThousandOtherwise) {
  const struct {
    bool smallFiles;
    int records;
    std::size_t leftInBuffer;
    const char* finishedEnding;
  } cases[] = {
      {true, 999, 999, ".dkt.wifi_1"},
      // Each small-file batch has the next number.
      {true, 1000, 0, ".dkt.wifi_2"},
      {false, 4999, 4999, ".dkt"},
      {false, 5000, 0, ".dkt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + (c.smallFiles ? " small files" : ""));
    fs::remove_all(drive());
    fs::create_directories(drive());
    batches_.unInitializeDatabaseForEngine(Engine::one);
    localBackup(c.smallFiles);
    for (int n = 0; n < c.records; ++n) batches_.insertRecord(localRecord(n), Engine::two, false);
    EXPECT_EQ(batches_.bufferSize(Engine::one), c.leftInBuffer);
    EXPECT_EQ(batches_.bufferSize(Engine::two), 0u);
    const auto finished = filesIn(destinationFolder(), c.finishedEnding);
    const auto writing = filesIn(destinationFolder(), ".progress");
    if (c.smallFiles && c.leftInBuffer == 0) {
      // Committed and closed: the batch has its final name.
      ASSERT_EQ(finished.size(), 1u);
      EXPECT_TRUE(writing.empty());
      EXPECT_EQ(rowsIn(finished.front(), true), 1000);
    } else {
      ASSERT_EQ(writing.size(), 1u);
      EXPECT_EQ(rowsIn(writing.front(), true), c.leftInBuffer == 0 ? c.records : 0);
    }
  }
}

TEST_F(OlderFlowRecordBatchesTest, DirectLocalRecordsGoInThreesAndAFlushClosesTheDestination) {
  fs::create_directories(drive());
  localBackup(false);
  batches_.insertRecordinLocalDB(localRecord(1), Engine::one, false);
  batches_.insertRecordinLocalDB(localRecord(2), Engine::one, false);
  EXPECT_EQ(batches_.bufferSize(Engine::one), 2u);
  EXPECT_TRUE(filesIn(destinationFolder(), ".dkt").empty());
  batches_.insertRecordinLocalDB(localRecord(3), Engine::one, false);
  EXPECT_EQ(batches_.bufferSize(Engine::one), 0u);
  auto finished = filesIn(destinationFolder(), ".dkt");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(rowsIn(finished.front(), true), 3);
  batches_.insertRecordinLocalDB(std::nullopt, Engine::one, true);
  EXPECT_EQ(filesIn(destinationFolder(), ".dkt").size(), 1u);
  EXPECT_TRUE(filesIn(destinationFolder(), ".progress").empty());
}

TEST_F(OlderFlowRecordBatchesTest, AnUnpluggedDestinationGetsNoIndexOrFolderMadeUnderItsMountPoint) {
  using Insert = void (OlderFlowRecordBatches::*)(const std::optional<OlderFlowRecordBatches::Record>&, Engine, bool);
  const struct {
    const char* name;
    Insert insert;
  } callers[] = {
      {"records through the engines' batches", &OlderFlowRecordBatches::insertRecord},
      {"records written directly", &OlderFlowRecordBatches::insertRecordinLocalDB},
  };
  for (const auto& c : callers) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive());
    batches_.unInitializeDatabaseForEngine(Engine::one);
    // The drive's mount point is there, empty, on the system disk: nothing is mounted on it.
    fs::create_directories(drive());
    localBackup(false);
    host_older_.mounted.clear();
    for (int n = 0; n < 4; ++n) (batches_.*c.insert)(localRecord(n), Engine::one, false);
    EXPECT_TRUE(fs::is_empty(drive()));
    // Plugged in again, the drive gets its index and the records that waited.
    host_older_.mounted = drive();
    (batches_.*c.insert)(localRecord(4), Engine::one, true);
    bool indexed = false;
    for (const auto& e : fs::recursive_directory_iterator(drive())) indexed = indexed || e.path().filename() == "acct.dkenc";
    EXPECT_TRUE(indexed);
    EXPECT_EQ(batches_.bufferSize(Engine::one), 0u);
  }
}

}  // namespace
}  // namespace consoletest
