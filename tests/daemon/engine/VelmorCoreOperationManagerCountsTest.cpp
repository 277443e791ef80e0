/*
 * Feeds a manager with the reports an engine would send and checks the counts it keeps and what it
 * passes on to its controller. Reports change success, sync, failure and skip counts; the end of
 * an engine and the end of the operation then correct them against the number of files considered.
 * The model is shared between test and manager, so setting its state steers how the next report is
 * treated. Further tests cover the records written for missing and refused items, the final status
 * and the checksum files of a local backup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/VelmorCoreOperationManager.h"
#include "tests/daemon/engine/ManagerTestFixture.h"

namespace velmor::daemon::manager_test {
namespace manager_counts_test {

using Model = VelmorOperationDataModel;
using testsupport::FixedListWriter;

// Each line stands for a file of 100 bytes, so the size totals show how many files went into them.
// A percentage of "100" marks the file as finished.
VelmorCoreOperationProgressModel lineOf(const std::string& name, const std::string& percent) {
  VelmorCoreOperationProgressModel record;
  record.setFilename(name);
  record.setPercentageStr(percent);
  record.setFilesize(100);
  return record;
}

// The defaults describe an ordinary failure of a named file; tests change the code, the name or
// the text where these decide the outcome.
VelmorOperationErrorDataModel errorOf(OperationFailureType type, std::int64_t code = 0,
                                      std::string file = "/f",
                                      std::string description = "Reason: something") {
  VelmorOperationErrorDataModel error;
  error.setFailureType(type);
  error.setErrorCode(code);
  error.setErrorFileName(std::move(file));
  error.setErrorDescription(std::move(description));
  return error;
}

// `syncFile` tells the manager where a finished file counts: false as transferred, true as in
// sync. It stays unset for reports where this plays no part.
EngineDetails engine(std::optional<bool> syncFile = std::nullopt) {
  EngineDetails details;
  details.engineNumber = 1;
  details.syncFile = syncFile;
  return details;
}

// Sets up backups and brings their counts to given values by way of the same calls the engines
// use.
class OperationManagerCountsTest : public ManagerFixture {
 protected:
  std::shared_ptr<VelmorCoreOperationManager> backup(int serverType = 0, int startType = 0) {
    auto manager = makeManager(0, 0, serverType);
    model_->setOperationStartType(startType);
    return manager;
  }
  // The counts are reached through real reports, so the controller also receives the progress and
  // one error per failure. A test that needs an empty error list has to ask for no failures here.
  void setCounts(VelmorCoreOperationManager& manager, std::uint64_t considered, std::uint64_t success,
                 std::uint64_t sync, std::uint64_t failure) {
    manager.setConsideredTotals(considered, 0);
    for (std::uint64_t i = 0; i < success; ++i)
      manager.engineDidRecieveProgressForFileData(lineOf("s", "100"), engine(false));
    for (std::uint64_t i = 0; i < sync; ++i)
      manager.engineDidRecieveProgressForFileData(lineOf("y", "100"), engine(true));
    for (std::uint64_t i = 0; i < failure; ++i)
      manager.engineDidReceiveErrorForFileData(errorOf(OperationFailureType::failure), engine());
  }
};

TEST_F(OperationManagerCountsTest, UnfinishedLinesGoToTheControllerOneInThreeAndEveryFinishedLineGoes) {
  auto manager = backup();
  // Line 5 finishes its file.
  for (int line = 1; line <= 10; ++line)
    manager->engineDidRecieveProgressForFileData(
        lineOf("line-" + std::to_string(line), line == 5 ? "100" : "40"), engine());
  std::vector<std::string> forwarded;
  for (const auto& progress : controller_->progress()) forwarded.push_back(progress.at("filename"));
  EXPECT_EQ(forwarded, (std::vector<std::string>{"line-1", "line-4", "line-5", "line-8"}));
  EXPECT_EQ(controller_->progress()[2].at("currentFilePercent"), "100");
  EXPECT_EQ(manager->getLastProgressDictionary().at("filename"), "line-8");
}

TEST_F(OperationManagerCountsTest, FinishedFilesCountAsTransferredOrInSync) {
  auto manager = backup();
  VelmorCoreOperationProgressModel record = lineOf("/a", "100");
  // Only the first report carries a quota. The two after it must not wipe it out, so 5000 is still
  // expected at the end.
  record.setTotalQuotaSize(5000);
  manager->engineDidRecieveProgressForFileData(record, engine(false));
  manager->engineDidRecieveProgressForFileData(lineOf("/b", "100"), engine(true));
  // At 40 percent this file belongs to neither count, and its 100 bytes to neither total.
  manager->engineDidRecieveProgressForFileData(lineOf("/c", "40"), engine());
  const auto stats = manager->progressStatsModel();
  EXPECT_EQ(stats.fileCountSuccessForEngine(), 1u);
  EXPECT_EQ(stats.totalBackedUpSizeConsideredForEngine(), 100u);
  EXPECT_EQ(stats.totalQuotaSize(), 5000);
  EXPECT_EQ(stats.fileCountSyncForEngine(), 1u);
  EXPECT_EQ(stats.totalSyncFileSizeForEngine(), 100u);
}

// While lists are still being written the considered count can still grow, so skips are gathered
// apart. Here 10 stays 10 with one skip waiting, falls to 8 when the second arrives after the
// lists are done, and to 7 after the third.
TEST_F(OperationManagerCountsTest, SkipsComeOffTheConsideredCountOnlyOnceAllListsAreWritten) {
  auto manager = backup();
  model_->setEngineFileCreationState(Model::kFileCreationRunning);
  manager->setConsideredTotals(10, 0);
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::skip), engine());
  EXPECT_EQ(manager->progressStatsModel().fileCountConsideredForEngine(), 10u);
  EXPECT_EQ(manager->skipCount(), 1u);
  // The end of an engine is one of the moments when skips are settled, but not while lists are
  // being written: the count stays at 10.
  manager->engineDidCompleteProcessingwithEngineDetails(engine());
  EXPECT_EQ(manager->totalFilesConsidered(), 10u);

  model_->setEngineFileCreationState(Model::kFileCreationDone);
  // This skip is taken off together with the one still waiting, 10 - 2 = 8, and the number waiting
  // returns to 0.
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::skip), engine());
  EXPECT_EQ(manager->progressStatsModel().fileCountConsideredForEngine(), 8u);
  EXPECT_EQ(manager->totalFilesConsidered(), 8u);
  EXPECT_EQ(manager->skipCount(), 0u);

  // A skip waiting for the end of list writing is taken off when an engine ends afterwards.
  model_->setEngineFileCreationState(Model::kFileCreationRunning);
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::skip), engine());
  model_->setEngineFileCreationState(Model::kFileCreationDone);
  // No new skip arrives here; the end of the engine alone has to settle the waiting one.
  manager->engineDidCompleteProcessingwithEngineDetails(engine());
  EXPECT_EQ(manager->progressStatsModel().fileCountConsideredForEngine(), 7u);
  // Each skip was passed on to the controller when it came, whether or not it had been taken off
  // yet.
  EXPECT_EQ(controller_->errors().size(), 3u);
}

// Errors with code 1012 are gathered and taken off the success count when an engine ends. With 5
// successes and 2 of them, 3 remain and the counter returns to 0.
TEST_F(OperationManagerCountsTest, RetainedUpdatesComeOffTheSuccessCountUnlessMoreThanItHolds) {
  struct Case {
    std::uint64_t success;
    int retained;
    std::uint64_t successAfter;
    std::int64_t counterAfter;
  } cases[] = {{5, 2, 3, 0}, {2, 2, 0, 0}, {1, 2, 1, 2}};
  for (const auto& c : cases) {
    auto manager = backup();
    setCounts(*manager, 10, c.success, 0, 0);
    for (int i = 0; i < c.retained; ++i)
      manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::failure, 1012), engine());
    EngineDetails end = engine();
    // The engine's own total arrives with its closing details and has to be added even where the
    // success count is left alone.
    end.engineDetails.setTotalBackedUpFileSizeForEngine(700);
    manager->engineDidCompleteProcessingwithEngineDetails(end);
    EXPECT_EQ(manager->progressStatsModel().fileCountSuccessForEngine(), c.successAfter) << c.success;
    EXPECT_EQ(manager->verificationFailedCount(), c.counterAfter) << c.success;
    EXPECT_EQ(manager->cumulativeBytesTransferred(), 700) << c.success;
  }
}

// The clash is dropped only when it names no file: the same text with "/x" counts as a failure and
// reaches the controller. Codes 3001 and 3002 raise the special count as well as the failure
// count, hence 3 and 2.
TEST_F(OperationManagerCountsTest, FailuresAreCountedExceptTheDirectoryNameClash) {
  auto manager = backup();
  const std::string clash = "VDZTS:(directory) a file name with the same directory name already exists: x";
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::failure, 0, "", clash), engine());
  EXPECT_EQ(manager->progressStatsModel().fileCountFailureForEngine(), 0u);
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::failure, 0, "/x", clash), engine());
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::failure, 3001), engine());
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::failure, 3002), engine());
  const auto stats = manager->progressStatsModel();
  EXPECT_EQ(stats.fileCountFailureForEngine(), 3u);
  EXPECT_EQ(stats.fileCountSpecialErrorForEngine(), 2u);
  // Four failures were sent in and three passed on, so the clash without a name does not reach the
  // controller either.
  EXPECT_EQ(controller_->errors().size(), 3u);

  // A retryable error takes a way of its own: the controller hears of a retry and the list of
  // errors does not grow.
  manager->engineDidReceiveErrorForFileData(errorOf(OperationFailureType::retryable), engine());
  EXPECT_EQ(controller_->retries(), 1);
  EXPECT_EQ(controller_->errors().size(), 3u);
}

// A critical error may end only what is still going. If the operation was cancelled or has failed
// already, its state, its error code and the stored error must stay as they were.
TEST_F(OperationManagerCountsTest, ACriticalErrorEndsARunningOrPausedOperationAndNothingElse) {
  struct Case {
    int state;
    bool acts;
  } cases[] = {{Model::kStateRunning, true},
               {Model::kStatePaused, true},
               {Model::kStateCancelled, false},
               {Model::kStateFailed, false}};
  for (const auto& c : cases) {
    auto manager = backup();
    // The writer has nothing to list; it is there to record whether it was told to stop.
    auto writer = std::make_shared<FixedListWriter>(std::vector<std::string>{});
    manager->setEngineInputFilesCreator(writer);
    model_->setOperationCurrentState(c.state);
    const auto critical = errorOf(OperationFailureType::critical, 1005, "", "Reason: Password mismatch.");
    manager->engineDidReceiveErrorForFileData(critical, engine());
    EXPECT_EQ(model_->operationCurrentState(), c.acts ? Model::kStateFailed : c.state) << c.state;
    EXPECT_EQ(writer->stopped(), c.acts) << c.state;
    EXPECT_EQ(model_->operationErrorCode(), c.acts ? 1005 : 0) << c.state;
    // The stored error equals the one sent only where it took effect, so a late error cannot
    // replace the reason already given.
    EXPECT_EQ(manager->errorDataModel() == critical, c.acts) << c.state;
  }
}

// An operation that runs is failed with the text for the retry limit. One already cancelled keeps
// its state, and its error stays empty with type none.
TEST_F(OperationManagerCountsTest, TheRetryLimitFailsARunningOperationOnly) {
  for (const int state : {Model::kStateRunning, Model::kStateCancelled}) {
    auto manager = backup();
    model_->setOperationCurrentState(state);
    manager->stopBackupAsEngineExceededRetryLimit();
    const bool acts = state == Model::kStateRunning;
    EXPECT_EQ(model_->operationCurrentState(), acts ? Model::kStateFailed : state);
    EXPECT_EQ(manager->errorDataModel().errorDescription(),
              acts ? std::string(VelmorCoreOperationManager::kRetryLimitError) : "");
    // The type stays retryable although the operation has failed, so the state and not this type
    // says that it is over.
    EXPECT_EQ(manager->errorDataModel().FailureType(),
              acts ? OperationFailureType::retryable : OperationFailureType::none);
  }
}

// The first call gives 4 + 2 = 6 considered and 1 - 1 = 0 failures. The second would take another
// failure off 0, which must stay 0 and not wrap round to a huge number.
TEST_F(OperationManagerCountsTest, EngineRecountsRaiseConsideredAndLowerFailuresThatAreThere) {
  auto manager = backup();
  setCounts(*manager, 4, 0, 0, 1);
  manager->reAdjustConsideredFilesCount(2, 1);
  EXPECT_EQ(manager->progressStatsModel().fileCountConsideredForEngine(), 6u);
  EXPECT_EQ(manager->progressStatsModel().fileCountFailureForEngine(), 0u);
  manager->reAdjustConsideredFilesCount(0, 1);
  EXPECT_EQ(manager->progressStatsModel().fileCountFailureForEngine(), 0u);
}

// Three missing files and one missing folder meet an operation with 8 successes and 2 in sync. The
// setting decides whether they change the counts, the account type which of them are counted and
// recorded, and continuous protection leaves them out altogether.
TEST_F(OperationManagerCountsTest, MissingItemsBecomeFailuresAndErrorRecordsByAccountAndSetting) {
  const std::vector<std::string> missing{"/home/jdoe/a.txt", "/home/jdoe/b.txt", "/home/jdoe/c.txt"};
  // The backup status appears once as a number and once as text, and both have to be understood.
  // The third file has no row at all.
  const std::vector<nlohmann::json> rows{{{"FILE_PATH", "/home/jdoe/a.txt"}, {"BACKUP_STATUS", 0}},
                                         {{"FILE_PATH", "/home/jdoe/b.txt"}, {"BACKUP_STATUS", "1"}}};
  struct Case {
    const char* name;
    int serverType;
    bool special;
    int startType;
    // The counts balance in every row, success plus sync plus failure giving the considered count:
    // 8 + 1 + 4 = 13, 8 + 1 + 2 = 11, and 8 + 2 + 0 = 10 where nothing is counted.
    std::uint64_t considered, failure, sync, special_;
    // Files come first and the folder last. With the setting on, the dedup account gets no record
    // for b.txt, whose row has the status "1"; with it off, all four are recorded.
    std::vector<std::string> records;
  } cases[] = {
      {"storage, on",
       0,
       true,
       0,
       13,
       4,
       1,
       4,
       {"/home/jdoe/a.txt", "/home/jdoe/b.txt", "/home/jdoe/c.txt", "/home/jdoe/Gone"}},
      {"dedup, on", 2, true, 0, 11, 2, 1, 2, {"/home/jdoe/a.txt", "/home/jdoe/c.txt", "/home/jdoe/Gone"}},
      {"storage, off",
       0,
       false,
       0,
       10,
       0,
       2,
       0,
       {"/home/jdoe/a.txt", "/home/jdoe/b.txt", "/home/jdoe/c.txt", "/home/jdoe/Gone"}},
      {"dedup, off",
       2,
       false,
       0,
       10,
       0,
       2,
       0,
       {"/home/jdoe/a.txt", "/home/jdoe/b.txt", "/home/jdoe/c.txt", "/home/jdoe/Gone"}},
      {"continuous protection", 2, true, 2, 10, 0, 2, 0, {}},
  };
  for (const auto& c : cases) {
    // Replaced before the manager is made, so that the manager reports to the new one and the
    // records of the row before do not count.
    controller_ = std::make_shared<RecordingController>();
    auto manager = backup(c.serverType, c.startType);
    manager->setNotifySpecialFailureState(c.special);
    // In order: the files to list, the missing files, the missing folders and the backup rows.
    manager->setEngineInputFilesCreator(std::make_shared<FixedListWriter>(
        std::vector<std::string>{}, missing, std::vector<std::string>{"/home/jdoe/Gone"}, rows));
    setCounts(*manager, 10, 8, 2, 0);
    // A failure type set keeps the mismatch check out of these counts.
    model_->setOperationCurrentState(Model::kStateFailed);
    manager->updateFileStatsWithMissingFilesCount();
    const auto stats = manager->progressStatsModel();
    EXPECT_EQ(stats.fileCountConsideredForEngine(), c.considered) << c.name;
    EXPECT_EQ(stats.fileCountFailureForEngine(), c.failure) << c.name;
    EXPECT_EQ(stats.fileCountSyncForEngine(), c.sync) << c.name;
    EXPECT_EQ(stats.fileCountSpecialErrorForEngine(), c.special_) << c.name;
    std::vector<std::string> records;
    for (const auto& error : controller_->errors()) {
      records.push_back(error.errorFileName());
      // File and folder share one code, by which a controller can tell missing items from other
      // failures.
      EXPECT_EQ(error.errorCode(), 3001) << c.name;
      EXPECT_EQ(error.FailureType(), OperationFailureType::failure) << c.name;
      // `rfind` at position 0 succeeds only if the text begins with this. The main controller's
      // tests expect the same opening words in what it logs.
      EXPECT_EQ(error.errorDescription().rfind("Error Info: [", 0), 0u) << error.errorDescription();
      EXPECT_NE(error.errorDescription().find("] " + error.errorFileName() +
                                              " Reason : File / Folder does not exist"),
                std::string::npos)
          << error.errorDescription();
    }
    // With the setting off the failure count stays 0 but the records are sent all the same; it is
    // then for the controller to hold them back.
    EXPECT_EQ(records, c.records) << c.name;
  }
}

// The engines account for 6 + 1 + 1 = 8 files. With 10 considered, the 2 left over are added to
// the failures, making 3. With 5 considered there is nothing to add, but the mismatch is still
// marked. A cancelled operation is expected to fall short and is left as it is.
TEST_F(OperationManagerCountsTest, AConsideredCountTheEnginesDidNotAccountForBecomesFailures) {
  struct Case {
    std::uint64_t considered;
    int state;
    std::uint64_t failureAfter;
    bool mismatch;
  } cases[] = {
      {10, Model::kStateRunning, 3, true},
      {5, Model::kStateRunning, 1, true},
      {8, Model::kStateRunning, 1, false},
      {10, Model::kStateCancelled, 1, false},
  };
  for (const auto& c : cases) {
    auto manager = backup();
    setCounts(*manager, c.considered, 6, 1, 1);
    model_->setOperationCurrentState(c.state);
    manager->updateFileStatsWithMissingFilesCount();
    EXPECT_EQ(manager->progressStatsModel().fileCountFailureForEngine(), c.failureAfter) << c.considered;
    EXPECT_EQ(manager->progressStatsModel().didFailureCountMismatchOccur(), c.mismatch) << c.considered;
  }
}

// The same 8 files are accounted for as in the backup test. With 10 considered the restore books 2
// more failures, but with 5 it neither books nor marks anything, unlike a backup. Server type 3 is
// left alone even when the count falls short.
TEST_F(OperationManagerCountsTest, ARestoresFilesNoEngineAccountedForBecomeFailuresSaveForRsyncAccounts) {
  struct Case {
    int serverType;
    std::uint64_t considered;
    std::uint64_t failureAfter;
    bool mismatch;
  } cases[] = {
      {0, 10, 3, true},
      // Items refused before they were counted make no shortfall to book.
      {0, 5, 1, false},
      // Rsync names only what it sent: files in sync are never accounted for.
      {3, 10, 1, false},
  };
  for (const auto& c : cases) {
    controller_ = std::make_shared<RecordingController>();
    auto manager = makeManager(2, 2, c.serverType);
    setCounts(*manager, c.considered, 6, 1, 1);
    // The correction has to take place before the report goes out, so it is checked in the data
    // the controller receives.
    manager->completeOperation();
    ASSERT_EQ(controller_->completions().size(), 1u);
    const nlohmann::json stats = controller_->completions().front().data.at("statsData");
    EXPECT_EQ(stats.at("fileCountFailureForEngine"), c.failureAfter) << c.considered;
    EXPECT_EQ(stats.at("DidFailureCountMismatchOccur"), c.mismatch) << c.considered;
  }
}

// The second value given to the manager selects which of two property lists is read, so the same
// folders are written to the matching file in each round.
TEST_F(OperationManagerCountsTest, FoldersTheWalkCouldNotReadBecomeRefusalRecords) {
  for (const int detailed : {0, 1}) {
    controller_ = std::make_shared<RecordingController>();
    auto manager = makeManager(0, detailed, 0);
    ASSERT_TRUE(manager->setOperationDataWithDetails(request()));
    platform::PlistArray folders{platform::PlistValue("/home/jdoe/Private"),
                                 platform::PlistValue("/home/jdoe/Vault")};
    // Written after the setup: the list is read when the records are made, not when the operation
    // is prepared.
    writePlist(profileFile(detailed == 1 ? "PermissionDeniedNet.plist" : "PermissionDenied.plist"),
               platform::PlistValue(folders));
    manager->writeErrorLogsForPermissionDeniedFolders();
    const auto errors = controller_->errors();
    ASSERT_EQ(errors.size(), 2u) << detailed;
    EXPECT_EQ(errors[1].errorFileName(), "/home/jdoe/Vault");
    // These records carry 3003, apart from the 3001 of missing items, so that a refusal is not
    // held back as a missing file would be.
    EXPECT_EQ(errors[1].errorCode(), 3003);
    EXPECT_EQ(errors[1].FailureType(), OperationFailureType::failure);
    EXPECT_NE(errors[1].errorDescription().find("/home/jdoe/Vault Reason : Operation not permitted"),
              std::string::npos);
  }
}

// Failed gives status 2 and cancelled 3. An operation still marked as running when it ends counts
// as completed and gives 0. The counts go along in every case, the error only with a failure.
TEST_F(OperationManagerCountsTest, TheEndReportsTheStateAsItsStatusWithTheErrorOnlyAfterAFailure) {
  struct Case {
    int state;
    int status;
    bool errorData;
  } cases[] = {{Model::kStateFailed, 2, true},
               {Model::kStateCancelled, 3, false},
               {Model::kStateCompleted, 0, false},
               {Model::kStateRunning, 0, false}};
  for (const auto& c : cases) {
    controller_ = std::make_shared<RecordingController>();
    auto manager = makeManager(2, 2, 0);
    // 2 + 1 accounts for all 3 considered files, so no shortfall can change the figures checked
    // below.
    setCounts(*manager, 3, 2, 1, 0);
    model_->setOperationCurrentState(c.state);
    manager->updateControllerWithOperationCompletion();
    ASSERT_EQ(controller_->completions().size(), 1u) << c.state;
    const auto completion = controller_->completions().front();
    EXPECT_EQ(completion.status, c.status) << c.state;
    EXPECT_EQ(completion.data.contains("errorData"), c.errorData) << c.state;
    EXPECT_EQ(completion.data.at("statsData").at("fileCountSuccessForEngine"), 2) << c.state;
    EXPECT_EQ(completion.data.at("statsData").at("fileCountSyncForEngine"), 1) << c.state;
  }
}

// One digest is made from the key file and one from the user name. Each is stored beside the data
// and compared with a temporary one made for this run; a missing or differing file on either side
// makes the whole check fail.
TEST_F(OperationManagerCountsTest, TheOfflineChecksumsAgreeOnlyWhenBothPairsExistAndMatch) {
  const std::string root = dir_.file("root/jdoe");
  struct Case {
    const char* name;
    // No value means that the stored file is not written at all, which is a different case from a
    // file with the wrong content.
    std::optional<std::string> keyStored;   // EncKeyENCL.chk
    bool writeTemp;                         // createTempCheckSumsFile first
    std::optional<std::string> nameStored;  // jdoe.chk
    bool valid;
  } cases[] = {
      {"both agree", "KEYDIGEST", true, "NAMEDIGEST", true},
      {"key differs", "other", true, "NAMEDIGEST", false},
      {"name differs", "KEYDIGEST", true, "other", false},
      {"no stored key digest", std::nullopt, true, "NAMEDIGEST", false},
      {"no temporary files", "KEYDIGEST", false, "NAMEDIGEST", false},
  };
  for (const auto& c : cases) {
    // Digest files of an earlier row would otherwise remain and make the rows that lack one pass.
    std::filesystem::remove_all(root);
    dir_.write("root/jdoe/EncKeyENCL", "key bytes");
    // The key digest covers the content of the file, while the name digest below covers the text
    // "jdoe" itself.
    const std::string keyDigest = DKUtility::md5HashOfFilePath(root + "/EncKeyENCL");
    const std::string nameDigest = DKUtility::md5HashOfString("jdoe");
    // "KEYDIGEST" only stands for the digest computed above, which is not known when the table is
    // written; any other text is stored as it is and so cannot match.
    if (c.keyStored)
      dir_.write("root/jdoe/EncKeyENCL.chk", *c.keyStored == "KEYDIGEST" ? keyDigest : *c.keyStored);
    if (c.nameStored)
      dir_.write("root/jdoe/jdoe.chk", *c.nameStored == "NAMEDIGEST" ? nameDigest : *c.nameStored);
    auto manager = makeManager(1, 8, 0);
    ASSERT_TRUE(manager->setOperationDataWithDetails(request()));
    // When this step is left out there is nothing to compare the stored digests with, and the
    // check has to fail although both are right.
    if (c.writeTemp) manager->createTempFileForOfflineLogin();
    EXPECT_EQ(manager->validateCheckSumsFiles(), c.valid) << c.name;
  }
  // Online operations write none.
  std::filesystem::remove_all(root);
  // The folder is made anew and empty, so that `is_empty` has something to look at and any file
  // found in it must come from the call below.
  std::filesystem::create_directories(root);
  auto online = makeManager(0, 0, 0);
  ASSERT_TRUE(online->setOperationDataWithDetails(request()));
  online->createTempFileForOfflineLogin();
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

}  // namespace manager_counts_test
}  // namespace velmor::daemon::manager_test
