#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/managers/VelmorDBFetchBackupProcessFileCreator.h"
#include "tests/common/db/FileDatabaseFixture.h"

namespace velmor::daemon {
namespace dbfetch_test {

namespace fs = std::filesystem;
using Creator = VelmorDBFetchBackupProcessFileCreator;

// A clock whose wake-ups fire at once; each asked-for length is recorded and a hook may act first.
class HookClock final : public platform::Clock {
 public:
  SteadyTime now() const override { return SteadyTime{}; }
  SystemTime systemNow() const override { return SystemTime{}; }
  WakeupId callAt(SteadyTime deadline, Callback fire) override {
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyTime{}).count());
    if (hook) hook(waits.size());
    fire();
    return waits.size();
  }
  void cancel(WakeupId) override {}

  std::vector<long long> waits;
  std::function<void(std::size_t)> hook;
};

// The enumeration as the run sees it: running for the first `runningAnswers` questions, then done.
class FakeEnumerationSource final : public DBFetchEnumerationSource {
 public:
  std::shared_ptr<DataBaseController> db;
  int runningAnswers = 0;
  int checksumStatus = kChecksumComplete;
  bool excluded = false;
  int removals = 0;

  std::shared_ptr<DataBaseController> dbControllerForUser(std::string_view, std::string_view) override {
    return db;
  }
  bool isEnumerationInProgressForUser(std::string_view, std::string_view, std::string_view) override {
    if (runningAnswers <= 0) return false;
    --runningAnswers;
    return true;
  }
  int isChecksumInsertionInProgressForUser(std::string_view, std::string_view, std::string_view) override {
    return checksumStatus;
  }
  bool isMergeCDPIntoMainTableIsInProgress(std::string_view, std::string_view) override { return false; }
  bool didExclude(std::string_view, std::string_view) override { return excluded; }
  bool hasEjectedVolumes(std::string_view, std::string_view) override { return false; }
  void removeEnumerationControllerForProfile(std::string_view, std::string_view) override { ++removals; }
};

std::vector<std::string> listLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

class RecordingDBFetchDelegate final : public VelmorOperationProcessesFilesCreatorProtocol {
 public:
  explicit RecordingDBFetchDelegate(std::string work) : work_(std::move(work)) {}

  std::shared_ptr<VelmorOperationDataModel> model = std::make_shared<VelmorOperationDataModel>();
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;  // name, entries
  std::vector<std::string> synced;
  std::vector<CumulativeStatistics> totals;
  std::vector<std::string> flags;
  std::vector<std::string> failures;
  int completions = 0;

  std::shared_ptr<VelmorOperationDataModel> operationData() override { return model; }
  void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics&, const std::string& name) override {
    const std::string file = name + "_" + std::to_string(index);
    lists.emplace_back(file, listLines(testsupport::TempDir::read(work_ + "/" + file)));
  }
  void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>&) override { ++completions; }
  void didRefuseFileForInputList(const InputListRefusal&) override {}
  void didFailToWriteInputFile(const std::string&, const std::string& reason) override { failures.push_back(reason); }
  void didEncounterFileErrorFileListCreationWithDetails(const VelmorOperationErrorDataModel& error) override {
    failures.push_back(error.errorDescription());
  }
  void updateOperationExtraDataWithKey(const std::string& key) override { flags.push_back(key); }
  void updateSyncFilesCount(const ChecksumFileRecord& record) override { synced.push_back(record.filePath); }
  void updateFileCountAndShowPercentage(const CumulativeStatistics& t) override { totals.push_back(t); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, entries] : lists) out.push_back(name + ":" + std::to_string(entries.size()));
    return out;
  }

 private:
  std::string work_;
};

class DBFetchCreatorTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    fs::create_directories(work_);
  }
  void TearDown() override {
    source_->db.reset();
    FileDatabaseTest::TearDown();
  }

  // The database of an account of that server type; the run sees it through the source.
  void useDatabase(int serverType) {
    auto& controller = makeRebuilt(serverType);
    if (serverType == 0) controller.lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
    source_->db = std::shared_ptr<DataBaseController>(&controller, [](DataBaseController*) {});
    delegate_.model->setServerType(serverType);
    delegate_.model->setOperationNameForTrace("OnlineBackup");
  }
  // Storage-service rows: files of the given sizes named /data/f<n>.
  void addPlainFiles(int count, std::int64_t size = 0) {
    std::vector<EnumeratedFileRecord> records;
    for (int i = 0; i < count; ++i) records.push_back({"/data/f" + std::to_string(i), "", size, false});
    ASSERT_TRUE(controller_->fileRecords().addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
  }
  void run() { run(creator_); }
  void run(Creator& creator) {
    creator.setDelegate(&delegate_);
    creator.setUserName(kUser);
    creator.setProfileName(kProfile);
    creator.setPathForOperationFolder(work_);
    creator.setTraceWriter([this](std::string_view line, bool) { lines_.emplace_back(line); });
    creator.startProcessFileCreation();
  }
  std::vector<std::string> lines_;

  std::string work_ = dir_.file("work");
  std::shared_ptr<HookClock> clock_ = std::make_shared<HookClock>();
  std::shared_ptr<FakeEnumerationSource> source_ = std::make_shared<FakeEnumerationSource>();
  RecordingDBFetchDelegate delegate_{work_};
  Creator creator_{source_, clock_};
};

TEST_F(DBFetchCreatorTest, FourThousandRecordsFillFourListsInOrderAndTheFinishNeedsTwoEmptyPages) {
  useDatabase(0);
  addPlainFiles(4000);
  run();
  // Files that are not on disk add nothing to a list's total, so each list fills up before the next.
  EXPECT_EQ(delegate_.names(), (std::vector<std::string>{"File_0:1000", "File_1:1000", "File_2:1000", "File_3:1000"}));
  EXPECT_EQ(delegate_.lists[0].second.front(), "/data/f0");
  EXPECT_EQ(delegate_.lists[3].second.back(), "/data/f3999");
  EXPECT_EQ(delegate_.completions, 1);
  EXPECT_EQ(creator_.totalFilesFetchFromDB(), 4000u);
  EXPECT_EQ(creator_.totalFilesConsidered(), 4000u);
  // A page with records, then two empty pages that find the enumeration done.
  EXPECT_EQ(clock_->waits, (std::vector<long long>{2000, 1000}));
}

TEST_F(DBFetchCreatorTest, EmptyFilesFillTheFirstListThenTheLastGoesToTheSecond) {
  useDatabase(0);
  addPlainFiles(1001);
  run();
  EXPECT_EQ(delegate_.names(), (std::vector<std::string>{"File_0:1000", "File_1:1"}));
  EXPECT_EQ(delegate_.lists[1].second, std::vector<std::string>{"/data/f1000"});
}

TEST_F(DBFetchCreatorTest, FilesOnDiskAreBalancedByTheirSizeNow) {
  useDatabase(0);
  // The database's sizes are stale; the sizes on disk decide.
  const std::string big = dir_.write("set/big", std::string(3000, 'b'));
  std::vector<EnumeratedFileRecord> records{{big, "", 1, false}};
  for (int i = 0; i < 3; ++i) records.push_back({dir_.write("set/s" + std::to_string(i), "sm"), "", 9000, false});
  ASSERT_TRUE(controller_->fileRecords().addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
  run();
  EXPECT_EQ(delegate_.names(), (std::vector<std::string>{"File_0:1", "File_1:1", "File_2:1", "File_3:1"}));
  EXPECT_EQ(delegate_.lists[0].second, std::vector<std::string>{big});
}

TEST_F(DBFetchCreatorTest, DedupKindsListFilesToBackUpAndCountThoseInSync) {
  for (const int serverType : {1, 2}) {
    SCOPED_TRACE(serverType);
    delegate_ = RecordingDBFetchDelegate(work_);
    useDatabase(serverType);
    addFiles({{"/d/sent", "h1", 0, 0, 1, 5}, {"/d/todo", "h2", 1, 0, 1, 7}, {"/d/nochecksum", "", 1, 0, 1, 3}});
    Creator creator(source_, clock_);
    run(creator);
    EXPECT_EQ(delegate_.synced, std::vector<std::string>{"/d/sent"});
    ASSERT_EQ(delegate_.names(), std::vector<std::string>{"File_0:1"});
    EXPECT_EQ(delegate_.lists[0].second[0].rfind("/d/todo:h2$", 0), 0u) << delegate_.lists[0].second[0];
    EXPECT_EQ(delegate_.completions, 1);
  }
}

TEST_F(DBFetchCreatorTest, DedupSliceAllInSyncWritesNoFile) {
  useDatabase(1);
  addFiles({{"/d/a", "h", 0, 0, 1, 5}, {"/d/b", "h", 0, 0, 1, 6}});
  run();
  EXPECT_EQ(delegate_.synced, (std::vector<std::string>{"/d/a", "/d/b"}));
  EXPECT_TRUE(delegate_.lists.empty());
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(DBFetchCreatorTest, ChecksumLineCarriesZeroPaddedSecondsOfTheStoredLocalTime) {
  DKUtility::setFormatTimeZone(std::string("Europe/Berlin"));
  ChecksumFileRecord record;
  record.filePath = "/d/photo.jpg";
  record.checksumValue = "abc";
  record.fileSize = 1234;
  record.fileSeekId = "11";
  record.folderSeekId = "22";
  record.fullPathSeekId = "33";
  struct Case {
    std::string lmd;
    std::string time;
  };
  // Summer time (UTC+2) and winter time (UTC+1); an unreadable text gives zeros.
  for (const Case& c : {Case{"07-15-2024 12:00:00", "00000000001721037600"},
                        Case{"01-15-2024 12:00:00", "00000000001705316400"},
                        Case{"not a date", "00000000000000000000"}}) {
    record.fileLmd = c.lmd;
    EXPECT_EQ(Creator::createFilePathWithChecksumValue(record),
              "/d/photo.jpg:abc$" + c.time + "$00000000000000001234$11$22$33");
  }
  DKUtility::setFormatTimeZone(std::nullopt);
}

TEST_F(DBFetchCreatorTest, PausedRunFetchesNothingUntilResumed) {
  useDatabase(0);
  addPlainFiles(3);
  delegate_.model->setOperationCurrentState(VelmorOperationDataModel::kStatePaused);
  std::uint64_t fetchedWhilePaused = 99;
  clock_->hook = [&](std::size_t wait) {
    if (wait != 2) return;
    fetchedWhilePaused = creator_.totalFilesFetchFromDB();
    delegate_.model->setOperationCurrentState(VelmorOperationDataModel::kStateRunning);
  };
  run();
  EXPECT_EQ(fetchedWhilePaused, 0u);
  EXPECT_EQ(clock_->waits, (std::vector<long long>{2000, 2000, 2000, 1000}));
  EXPECT_EQ(delegate_.names(), std::vector<std::string>{"File_0:3"});
}

TEST_F(DBFetchCreatorTest, PagesReadDuringTheEnumerationTakeTheCountsFromTheDatabaseAtTheEnd) {
  useDatabase(0);
  addPlainFiles(5, 10);
  source_->runningAnswers = 1;  // the page with records came while the enumeration ran
  source_->excluded = true;
  run();
  EXPECT_EQ(source_->removals, 1);
  ASSERT_FALSE(delegate_.totals.empty());
  EXPECT_EQ(delegate_.totals.back(), (CumulativeStatistics{5, 50}));
  EXPECT_EQ(delegate_.flags, std::vector<std::string>(2, "EDExcludeDuringEnumeration"));
  EXPECT_EQ(delegate_.completions, 1);
}

TEST_F(DBFetchCreatorTest, AnErrorCodeOrAnotherKindEndsWithoutCompletion) {
  struct Case {
    const char* what;
    int serverType;
    int errorCode;
    bool failureReported;
  };
  for (const Case c : {Case{"error code", 0, 1005, false}, Case{"unknown server type", 3, 0, true}}) {
    SCOPED_TRACE(c.what);
    delegate_ = RecordingDBFetchDelegate(work_);
    useDatabase(c.serverType == 3 ? 0 : c.serverType);
    addPlainFiles(2);
    delegate_.model->setServerType(c.serverType);
    delegate_.model->setOperationErrorCode(c.errorCode);
    Creator creator(source_, clock_);
    run(creator);
    EXPECT_EQ(delegate_.completions, 0);
    EXPECT_TRUE(delegate_.lists.empty());
    EXPECT_EQ(delegate_.failures.size(), c.failureReported ? 1u : 0u);
  }
}

}  // namespace dbfetch_test
}  // namespace velmor::daemon
