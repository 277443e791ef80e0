// A dedup account's older online backup fed from its file database, through the manager's own interface
// against the storage-utility stand-in: after the server's index check the considered files reach the
// engines as record lines and the server stores each of them (a file the database holds as backed up only
// after a new server index); the upload follows a walk still filling the database; a checksum account links
// content the server holds and uploads the rest; a storage account whose dedup status is on walks its set
// again and uploads the files of its kept database; each file needing no transfer is shown with its bytes
// counted as done; a cancel while the upload waits ends the run once; a run without a file database fails
// once with a clear error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/db/FileDatabaseCounts.h"
#include "common/db/FileDatabaseLifecycle.h"
#include "common/db/FileDatabaseNames.h"
#include "common/http/ProxyController.h"
#include "daemon/legacy/ZTSDatabaseUploads.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"
#include "tests/support/FakeDaemonServices.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;

class ZTSDatabaseUploadsTest : public ZTSEngineTestFixture {
 protected:
  ZTSDatabaseUploadsTest() {
    addResourceValues({{"ApplicationUserDefault", dir_.file("prefs%@/Velmor.plist")},
                       {"InteractiveBackupFolderPath", dir_.file("share%@/%@/InteractiveBackup")},
                       {"LDB_NEW_Folder", dir_.path() + "/new%@/%@"},
                       {"LDB_PROD_Folder", dir_.path() + "/prod%@/%@"}});
  }

  std::shared_ptr<DataBaseController> makeDatabase(int type) {
    services_->setTypeOfUser("Acct", type);
    auto db = std::make_shared<DataBaseController>("Acct", profile_.name);
    db->initializeMainDataBase(type == 1 || type == 2);
    EXPECT_TRUE(db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
    return db;
  }
  struct Row {
    std::string path;
    std::string hash;
    int backupStatus = 1;
  };
  // Rows as the enumeration leaves them: considered, with their sizes on the disk.
  void addFiles(DataBaseController& db, const std::vector<Row>& rows) {
    const std::string label = FileDatabaseNames::backupSetLabel(profile_.name);
    ASSERT_TRUE(db.store().inTransaction(FileDatabaseStore::Side::main, [&](Database& d) {
      for (const auto& row : rows) {
        const std::string parent = FileDatabaseNames::parentPath(row.path);
        FileDatabaseCounts::insertFolderNameInDBWithName(parent, d);
        const auto dirid = FileDatabaseLifecycle::fetchDiridForParentFolderName(parent, d);
        if (!dirid) return false;
        const auto size = static_cast<long long>(fs::file_size(row.path));
        if (!d.executeUpdate(
                "INSERT INTO dkfile (DIRID, NAME, FILE_LMD, FILE_SIZE, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, "
                "BKSET_NAME, HASH_VALUE, THUMB, EXCLUDED, CONSIDERED) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                {*dirid, FileDatabaseNames::fileName(row.path), "01-02-2024 10:00:00", size, "NA", "NA",
                 row.backupStatus, label, row.hash, 0, 0, 1}))
          return false;
      }
      return true;
    }));
  }
  std::shared_ptr<ZTSOperationManager> makeDedupManager(int type) {
    auto manager = makeManager();
    manager->setUserType(type);
    manager->setUserobject(account());
    manager->setDedupEnumerationOn(true);
    manager->setDeviceIdAndServerRoot("dev-0123456789-end", "root0123");
    standIn_.setServerIndexFacts("acct", "1700000000555", "dev-0123456789-end");
    return manager;
  }
  // What the server keeps of a dedup account's path (kept by path under its home).
  std::string storedOf(const std::string& path) const { return standIn_.stored("acct", path); }

  testsupport::FakeDaemonServices::Scoped services_;
};

// The server's index check comes first: with its recreate time unchanged only what it lists is marked, so
// a file the database holds as backed up stays so; a new recreate time marks every file for backup.
class ZTSDatabaseUploadsIndexTest : public ZTSDatabaseUploadsTest,
                                    public testing::WithParamInterface<bool> {};

TEST_P(ZTSDatabaseUploadsIndexTest, ConsideredFilesAreUploadedAndABackedUpOneOnlyAfterANewServerIndex) {
  const bool sameRecreateTime = GetParam();
  if (sameRecreateTime) {
    fs::create_directories(userFolder());
    std::ofstream(userFolder() + "/LastCreateTime.txt") << "1700000000555";
  }
  std::vector<std::string> sent;
  std::vector<Row> rows;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(makeFile("dedup/new" + std::to_string(i) + ".txt", "content " + std::to_string(i)));
    rows.push_back({sent.back(), "hash" + std::to_string(i)});
  }
  const std::string held = makeFile("dedup/held.txt", "already there");
  rows.push_back({held, "heldhash", 0});
  auto db = makeDatabase(2);
  addFiles(*db, rows);
  controller_->database = db;
  auto manager = makeDedupManager(2);
  manager->setFileFolderSetForOperation({dir_.file("tree/dedup")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(readFile(storedOf(sent[i])), "content " + std::to_string(i));
  EXPECT_EQ(fs::exists(storedOf(held)), !sameRecreateTime);
  EXPECT_EQ(manager->mSuccessCount(), sameRecreateTime ? 5 : 6);
  EXPECT_FALSE(manager->isRunning());
  int indexChecks = 0;
  for (int n = 1; auto call = standIn_.call(n); ++n) indexChecks += call->command == "app-index";
  EXPECT_EQ(indexChecks, 1);
}

INSTANTIATE_TEST_SUITE_P(RecreateTime, ZTSDatabaseUploadsIndexTest, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unchanged" : "New"; });

// A set whose every file the database holds as backed up ends at once as a success that counts each of
// them, as present in the account (before, it ended with no file counted at all).
TEST_F(ZTSDatabaseUploadsTest, ASetWhoseEveryFileIsBackedUpEndsAtOnceCountingEachAsPresent) {
  fs::create_directories(userFolder());
  std::ofstream(userFolder() + "/LastCreateTime.txt") << "1700000000555";
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i)
    rows.push_back({makeFile("synced/f" + std::to_string(i), "kept"), "h" + std::to_string(i), 0});
  auto db = makeDatabase(2);
  addFiles(*db, rows);
  controller_->database = db;
  auto manager = makeDedupManager(2);
  manager->setFileFolderSetForOperation({dir_.file("tree/synced")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(manager->filesConsideredForBackup(), 3);
  EXPECT_EQ(manager->mFileInSyncCount(), 3);
  EXPECT_EQ(manager->mSuccessCount(), 0);
  for (const Row& row : rows) EXPECT_FALSE(fs::exists(storedOf(row.path))) << row.path;
}

TEST_F(ZTSDatabaseUploadsTest, TheUploadFollowsAWalkStillFillingTheDatabase) {
  const std::string early = makeFile("walk/early.txt", "early");
  const std::string late = makeFile("walk/late.txt", "late");
  auto db = makeDatabase(2);
  controller_->database = db;
  controller_->enumerating = true;
  controller_->checksumPass = 1;
  auto manager = makeDedupManager(2);
  manager->setFileFolderSetForOperation({dir_.file("tree/walk")});
  manager->startBackup();
  // The walk puts its rows in while the upload pages; an empty database does not end the run meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  addFiles(*db, {{early, "he"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  addFiles(*db, {{late, "hl"}});
  EXPECT_TRUE(controller_->outcomes().empty());
  controller_->checksumPass = 2;
  controller_->enumerating = false;
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(readFile(storedOf(early)), "early");
  EXPECT_EQ(readFile(storedOf(late)), "late");
}

TEST_F(ZTSDatabaseUploadsTest, ContentTheServerHoldsIsLinkedAndTheRestUploaded) {
  // Two files of content the server holds, and two of content it lacks.
  const std::string heldA = makeFile("sums/a.txt", "same");
  const std::string heldB = makeFile("sums/sub/b.txt", "same");
  const std::string newC = makeFile("sums/c.txt", "only c");
  const std::string newD = makeFile("sums/d.txt", "only d");
  standIn_.addStoredContent("acct", "sumheld");
  auto db = makeDatabase(1);
  addFiles(*db, {{heldA, "sumheld"}, {heldB, "sumheld"}, {newC, "sumc"}, {newD, "sumd"}});
  controller_->database = db;
  auto manager = makeDedupManager(1);
  auto proxy = ProxyController::initWithProxySettingFilePath(std::nullopt);
  proxy.setIpaddress("proxy.example");
  proxy.setPort("3128");
  proxy.setUserName("pat");
  manager->setProxy(proxy);
  manager->setFileFolderSetForOperation({dir_.file("tree/sums")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(readFile(storedOf(newC)), "only c");
  EXPECT_EQ(readFile(storedOf(newD)), "only d");
  EXPECT_FALSE(fs::exists(storedOf(heldA)));
  EXPECT_FALSE(fs::exists(storedOf(heldB)));
  const std::string links = standIn_.contentLinks("acct");
  EXPECT_NE(links.find("sumheld " + heldA + "\n"), std::string::npos) << links;
  EXPECT_NE(links.find("sumheld " + heldB + "\n"), std::string::npos) << links;
  EXPECT_EQ(links.find("sumc"), std::string::npos) << links;
  // Every check ran as the profile's user with the run's secret files, none in its arguments.
  int checks = 0;
  for (int n = 1; auto call = standIn_.call(n); ++n) {
    if (std::find(call->arguments.begin(), call->arguments.end(), "--dedup-check") == call->arguments.end())
      continue;
    ++checks;
    EXPECT_EQ(call->uid, profile_.uid);
    // The run's proxy reaches the check, before the account.
    const auto at = std::find(call->arguments.begin(), call->arguments.end(), "--proxy=pat:@proxy.example:3128");
    const auto account = std::find_if(call->arguments.begin(), call->arguments.end(),
                                      [](const std::string& a) { return a.ends_with("::home/"); });
    EXPECT_TRUE(at != call->arguments.end() && at < account);
    for (const auto& argument : call->arguments)
      EXPECT_EQ(argument.find("secret-"), std::string::npos) << argument;
  }
  EXPECT_GE(checks, 2);
  EXPECT_EQ(manager->mSuccessCount(), 2);
  // Each file of held content counts once as already present: the one the page check found and the one
  // that was linked.
  EXPECT_EQ(manager->mFileInSyncCount(), 2);
  // The checks' work files went with them.
  for (const auto& entry : fs::directory_iterator(manager->workFolder()))
    EXPECT_EQ(entry.path().filename().string().rfind("DedupCheck_", 0), std::string::npos) << entry.path();
}

// A rejected key in the error file of the first dedup check (the page check) ends the run as a failure
// with the key's text, as it would from an engine's error file.
TEST_F(ZTSDatabaseUploadsTest, ARejectedKeyInADedupChecksErrorFileFailsTheRun) {
  const std::string held = makeFile("key/a.txt", "same");
  const std::string fresh = makeFile("key/b.txt", "only b");
  standIn_.addStoredContent("acct", "sumheld");
  standIn_.setScript("2: error-text encryption verification failed\n");
  auto db = makeDatabase(1);
  addFiles(*db, {{held, "sumheld"}, {fresh, "sumb"}});
  controller_->database = db;
  auto manager = makeDedupManager(1);
  manager->setFileFolderSetForOperation({dir_.file("tree/key")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  // The second run is the page check (the first is the index check).
  const auto check = standIn_.call(2);
  ASSERT_TRUE(check);
  ASSERT_NE(std::find(check->arguments.begin(), check->arguments.end(), "--dedup-check"), check->arguments.end());
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "failure");
  EXPECT_NE(outcomes[0].text.find("encryption verification failed"), std::string::npos) << outcomes[0].text;
}

// Each file of a dedup run that needs no transfer (its content held on the server and linked, or backed up
// by an earlier run) sends one progress record naming it, with the run's file count (the controller takes
// the job's file count from every record that names a file) and its bytes counted as done, so the bar
// moves through the check and ends full. The kept files' rows are read while the walk still runs.
struct NoTransferCase {
  const char* name;
  int userType;
  bool walkRunning;
};
class ZTSDatabaseUploadsProgressTest : public ZTSDatabaseUploadsTest,
                                       public testing::WithParamInterface<NoTransferCase> {};

TEST_P(ZTSDatabaseUploadsProgressTest, EachFileNeedingNoTransferIsShownAndItsBytesCountAsDone) {
  const NoTransferCase& param = GetParam();
  auto recording = std::make_shared<RecordingDataController>();
  controller_ = recording;
  fs::create_directories(userFolder());
  std::ofstream(userFolder() + "/LastCreateTime.txt") << "1700000000555";
  const std::string heldA = makeFile("shown/a.txt", std::string(3000, 'h'));
  const std::string heldB = makeFile("shown/sub/b.txt", std::string(3000, 'h'));
  const std::string newC = makeFile("shown/c.txt", std::string(1000, 'c'));
  // A checksum account's server holds the two files' content; a dedup account's earlier run backed them up.
  standIn_.addStoredContent("acct", "sumheld");
  const int kept = param.userType == 1 ? 1 : 0;
  auto db = makeDatabase(param.userType);
  addFiles(*db, {{heldA, "sumheld", kept}, {heldB, "sumheld", kept}, {newC, "sumc"}});
  controller_->database = db;
  controller_->enumerating = param.walkRunning;
  auto manager = makeDedupManager(param.userType);
  manager->setFileFolderSetForOperation({dir_.file("tree/shown")});
  manager->startBackup();
  const auto named = [&](const std::string& path) {
    std::vector<nlohmann::json> found;
    for (const auto& r : recording->recorded())
      if (r.value("filename", std::string()) == path) found.push_back(r);
    return found;
  };
  if (param.walkRunning) {
    for (int i = 0; i < 3000 && named(heldB).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    controller_->enumerating = false;
  }
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
  EXPECT_EQ(readFile(storedOf(newC)), std::string(1000, 'c'));
  EXPECT_EQ(manager->mFileInSyncCount(), 2);
  EXPECT_EQ(manager->mTotalSyncSize(), 6000u);
  EXPECT_EQ(manager->filesConsideredForBackup(), 3);

  std::set<std::string> doneShown;
  for (const std::string& path : {heldA, heldB}) {
    const auto records = named(path);
    ASSERT_EQ(records.size(), 1u) << path;
    const auto& record = records[0];
    EXPECT_EQ(record["tansferMode"], std::string(LegacyUploadLists::kSyncFile));
    EXPECT_EQ(record["currentFilePercent"], "100");
    EXPECT_EQ(record["Remotefilesize"], 3000);
    // The job's file count stays the run's, never 0.
    EXPECT_EQ(record["totalFileCount"], "3") << record.dump();
    EXPECT_TRUE(doneShown.insert(record.value("cumulativetransfersize", std::string())).second) << record.dump();
  }
  // The run's total holds the held files (while the walk runs, the pages read so far), and the records
  // reach it with them counted as done.
  const auto records = recording->recorded();
  ASSERT_FALSE(records.empty());
  std::uint64_t mostDone = 0;
  for (const auto& r : records) {
    mostDone = std::max<std::uint64_t>(mostDone, std::stoull(r.value("RemoteCumulativeSize", std::string("0"))));
    EXPECT_EQ(r["RemoteTotalSize"], "7000") << r.dump();
  }
  EXPECT_EQ(mostDone, 7000u) << records.back().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, ZTSDatabaseUploadsProgressTest,
    testing::Values(NoTransferCase{"ContentHeldAndLinked", 1, false}, NoTransferCase{"KeptDuringTheWalk", 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A critical text of the index check ends the run at once, with no retry and no upload, and its one
// failure tells the text's own description.
struct CriticalCase {
  std::string text;
  std::string message;
};
class ZTSDatabaseUploadsCriticalTest : public ZTSDatabaseUploadsTest,
                                       public testing::WithParamInterface<CriticalCase> {};

TEST_P(ZTSDatabaseUploadsCriticalTest, ACriticalIndexCheckTextEndsTheRunWithItsDescription) {
  standIn_.setScript("error " + GetParam().text + "\n");
  const std::string file = makeFile("crit/f.txt", "x");
  auto db = makeDatabase(2);
  addFiles(*db, {{file, "h"}});
  controller_->database = db;
  auto manager = makeDedupManager(2);
  manager->setFileFolderSetForOperation({dir_.file("tree/crit")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "failure");
  EXPECT_EQ(outcomes[0].text, GetParam().message);
  EXPECT_EQ(standIn_.callCount(), 1);
  EXPECT_FALSE(fs::exists(storedOf(file)));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ZTSDatabaseUploadsCriticalTest,
    testing::Values(
        CriticalCase{"Invalid device id",
                     "\nUnable to perform backup operation.\nReason: Failed to get the device information"},
        CriticalCase{"@ERROR: account has been blocked", "Error: Account has been blocked."},
        CriticalCase{"@ERROR: account is under maintenance", "Account is under maintenance."},
        CriticalCase{"@ERROR: Account Is Under Maintenance", "Account is under maintenance."},
        CriticalCase{"@ERROR: Account Has Been Blocked", "Error: Account has been blocked."},
        CriticalCase{"@ERROR: account has been cancelled", "Error: Account has been cancelled"}));

TEST_F(ZTSDatabaseUploadsTest, ACancelWhileTheUploadWaitsEndsTheRunOnceAsACancel) {
  std::vector<Row> rows;
  for (int i = 0; i < 3; ++i)
    rows.push_back({makeFile("slow/f" + std::to_string(i), "x"), "h" + std::to_string(i)});
  auto db = makeDatabase(2);
  addFiles(*db, rows);
  controller_->database = db;
  standIn_.setScript("slow 3000\n");
  auto manager = makeDedupManager(2);
  manager->setFileFolderSetForOperation({dir_.file("tree/slow")});
  manager->startBackup();
  for (int i = 0; i < 500 && !manager->isEngineStarted(1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(manager->isEngineStarted(1));
  // The upload is in its wait after the first page: the cancel ends it without the wait's end.
  queue_->sync([&] { manager->CancelBackupProcess(); });
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(30)));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "cancel");
  EXPECT_FALSE(manager->isRunning());
}

TEST_F(ZTSDatabaseUploadsTest, AStorageAccountWithItsDedupStatusOnWalksAgainAndUploadsTheKeptFiles) {
  const std::string a = makeFile("prod/a.txt", "prod a");
  const std::string b = makeFile("prod/sub/b.txt", "prod b");
  auto db = makeDatabase(0);
  addFiles(*db, {{a, ""}, {b, ""}});
  controller_->database = db;
  auto manager = makeManager();
  manager->setDedupEnumerationOn(true);
  manager->setFileFolderSetForOperation({dir_.file("tree/prod")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(60)));
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(controller_->walkRestarts.load(), 1);
  // The kept database is read, not emptied: both files go up under the machine folder.
  EXPECT_EQ(readFile(standIn_.stored("acct", "/TestMac" + a)), "prod a");
  EXPECT_EQ(readFile(standIn_.stored("acct", "/TestMac" + b)), "prod b");
  EXPECT_EQ(manager->mSuccessCount(), 2);
}

TEST_F(ZTSDatabaseUploadsTest, ARunWithoutAFileDatabaseFailsOnceWithoutAnEngine) {
  makeFile("nodb/a.txt", "a");
  auto manager = makeDedupManager(2);
  manager->setFileFolderSetForOperation({dir_.file("tree/nodb")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "failure");
  EXPECT_EQ(outcomes[0].text, std::string(ZTSDatabaseUploads::kNoDatabase));
  EXPECT_FALSE(standIn_.call(1));
}

}  // namespace
}  // namespace velmor::daemon::legacytest
