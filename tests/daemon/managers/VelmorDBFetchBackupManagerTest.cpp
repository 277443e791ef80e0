#include "daemon/managers/VelmorDBFetchBackupManager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "common/foundation/DKUtilitySystem.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "tests/common/db/FileDatabaseFixture.h"
#include "tests/daemon/engine/ManagerTestFixture.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace dbfetch_manager_test {

namespace fs = std::filesystem;
using Manager = VelmorDBFetchBackupManager;
using Model = VelmorOperationDataModel;
using manager_test::RecordingController;
using manager_test::TestHost;
using testsupport::TempDir;

// A clock whose wake-ups fire at once; each length is recorded and a hook may act before it fires.
class ActingClock final : public platform::Clock {
 public:
  // Time stands still at zero, so a deadline computed from now() equals the length of the wait. A
  // 60 s wait arrives as a deadline of 60 s and is recorded as 60000.
  SteadyTime now() const override { return SteadyTime{}; }
  SystemTime systemNow() const override { return SystemTime{}; }
  // The callback runs on the caller's thread before this returns, so the caller gets the id only
  // after the wake-up has already happened.
  WakeupId callAt(SteadyTime deadline, Callback fire) override {
    std::size_t count = 0;
    {
      // The lock covers only the list. It must be released before the hook and the callback run,
      // because either may lead to another callAt, and this mutex cannot be locked twice by one
      // thread.
      std::lock_guard lock(mutex_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyTime{}).count());
      count = waits_.size();
    }
    // The hook gets the number of the wait, counted from 1, and runs before the wake-up, so a
    // cancel made in it is already in place when the run goes on.
    if (hook) hook(count);
    fire();
    return count;
  }
  // Nothing is ever pending here: each wake-up has fired by the time its id is known.
  void cancel(WakeupId) override {}
  std::vector<long long> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::function<void(std::size_t)> hook;

 private:
  mutable std::mutex mutex_;
  std::vector<long long> waits_;
};

// The profile's enumeration as the run sees it, over the test's file database.
class ScriptedSource final : public DBFetchEnumerationSource {
 public:
  // Set by useDatabase and let go in TearDown; it does not own the controller it points to.
  std::shared_ptr<DataBaseController> db;
  bool registered = true;
  // Answers both checksum questions below and changes only when a test sets it.
  int checksumStatus = kChecksumComplete;
  bool backupInitiated = false;
  // How many times the walk is still reported as running: 2 gives true, true and then false from
  // there on.
  int runningAnswers = 0;
  // Called when the run asks whether the walk goes on.
  std::function<void()> onWalkQuestion;
  // Stands for the walk of a fresh enumeration: fills the database.
  std::function<void()> freshWalk;

  std::vector<FreshEnumeration> fresh;
  int stops = 0;
  int removals = 0;
  int checksumStarts = 0;
  int timerRemovals = 0;

  std::shared_ptr<DataBaseController> dbControllerForUser(std::string_view, std::string_view) override { return db; }
  bool isEnumerationInProgressForUser(std::string_view, std::string_view, std::string_view) override {
    // The hook comes before the answer, so a test can change the surroundings at the exact moment
    // the run asks for more pages.
    if (onWalkQuestion) onWalkQuestion();
    if (runningAnswers <= 0) return false;
    --runningAnswers;
    return true;
  }
  int isChecksumInsertionInProgressForUser(std::string_view, std::string_view, std::string_view) override {
    return checksumStatus;
  }
  bool isMergeCDPIntoMainTableIsInProgress(std::string_view, std::string_view) override { return false; }
  bool didExclude(std::string_view, std::string_view) override { return false; }
  bool hasEjectedVolumes(std::string_view, std::string_view) override { return false; }
  void removeEnumerationControllerForProfile(std::string_view, std::string_view) override { ++removals; }
  bool hasEnumeration(std::string_view, std::string_view) override { return registered; }
  void stopEnumeration(std::string_view, std::string_view) override { ++stops; }
  bool startFreshEnumeration(const FreshEnumeration& details) override {
    fresh.push_back(details);
    // The walk happens inside the call, so its rows are in the database before the run hears that
    // the enumeration has started.
    if (freshWalk) freshWalk();
    return true;
  }
  int checksumCreationStatus(std::string_view, std::string_view) override { return checksumStatus; }
  // Starting the pass leaves checksumStatus alone. A test that sets "not started" therefore gets a
  // pass that never completes, which the wait limit needs.
  bool startBackupInitiatedChecksum(std::string_view, std::string_view) override {
    ++checksumStarts;
    backupInitiated = true;
    return true;
  }
  bool isBackupInitiatedChecksum(std::string_view, std::string_view) override { return backupInitiated; }
  void removeStartBackupTimer(std::string_view) override { ++timerRemovals; }
};

// The first field of every line each engine run was given (the path of a checksum line), each reported done.
class UploadedPaths {
 public:
  // The script keeps a pointer to this object, so the object must outlive the engine runs that use
  // it.
  testsupport::FakeEngineOperation::Script script() {
    testsupport::FakeEngineOperation::Script script;
    script.reports = [this](VelmorEngineOperationManagerProtocol& manager, const EngineOperationSettings& settings) {
      std::ifstream in(settings.inputFilePath);
      for (std::string line; std::getline(in, line);) {
        // A line without a colon is kept whole, since substr then takes everything up to the end.
        // Lists with and without checksums can so be read by the same loop.
        const std::size_t colon = line.find(':');
        {
          // The lock ends before the progress report below, so the manager is not called while it
          // is held.
          std::lock_guard lock(mutex_);
          paths_.insert(line.substr(0, colon));
        }
        VelmorCoreOperationProgressModel record;
        record.setFilename(line.substr(0, colon));
        record.setPercentageStr("100");
        record.setFilesize(1);
        EngineDetails details;
        details.engineNumber = settings.engineNumber;
        details.syncFile = false;
        manager.engineDidRecieveProgressForFileData(record, details);
      }
    };
    return script;
  }
  // A set shows which files went out, not how often or in what order.
  std::set<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  // For tests that run several cases in a loop: the factory's script keeps writing to this same
  // object, so paths of an earlier case would otherwise remain.
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

class DBFetchManagerTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    const std::string d = dir_.path();
    // Every path lies in the temporary folder. A pattern such as "homes%@" has no slash before its
    // placeholder because the home folder filled in begins with one.
    testsupport::writeResource(
        dir_, {{"LDB_NEW_Folder", d + "/new%@/%@"},
               {"LDB_PROD_Folder", d + "/prod%@/%@"},
               {"FileIndexPathForDedupUser", d + "/index%@/%@.plist"},
               {"DeviceInfoPath", d + "/devices/%@.plist"},
               {"UserFolder", d + "/homes%@/velmor/%@"},
               {"ApplicationUserDefault", d + "/homes%@/Velmor.plist"},
               {"BackupsetPath", d + "/homes%@/velmor/%@/BackupSet.plist"},
               {"PermissionDeniedFolderFilePath", d + "/homes%@/velmor/%@/PermissionDenied.plist"},
               {"ProxySetting", d + "/ProxySettings.plist"},
               {"RootUserFolder", d + "/root/%@"},
               {"EncKeyPath", d + "/root/%@/EncKey"},
               {"DeamonPreferencePath", d + "/DaemonPreferences.plist"},
               {"InteractiveTraceFilePath", d + "/trace.log"},
               {"VelmorSettingsFile", d + "/settings.plist"},
               {"RetainDetailsFile", d + "/RetainDetails.plist"},
               {"ExecuterPathZTS", testsupport::StandInUtility::program()},
               {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()}});
    // Kept so that TearDown can put the environment back; it is shared by all tests in the
    // process.
    if (const char* user = getenv("VELMOR_CONSOLE_USER")) savedConsoleUser_ = user;
    setenv("VELMOR_CONSOLE_USER", "root", 1);
    // Writing .keep creates the folder for the account's index file, below "index" and the
    // profile's home path.
    dir_.write("index" + platform::Paths::homeDirectoryForUser(kProfile).value_or("/root") + "/.keep", "");
    account_.setUserName(kUser);
    account_.setEncodedPwd("ENC-PW");
    account_.setEncodedPrivKey("ENC-KEY");
    account_.setZTSServerIP("store.example");
    account_.setPort("--port=443");
    account_.setMpcName("Laptop");
    factory_->setScript(uploads_.script());
    factory_->releaseNewRuns(true);
    // The waits hold their own pointer to the clock. A test that replaces clock_ must set this one
    // again, or the run would use the old clock.
    waits_.clock = clock_;
    // At 2 s a round this allows ten rounds before the run gives up.
    waits_.checksumLimit = std::chrono::seconds(20);
  }
  void TearDown() override {
    // The write fault is a static setting that outlasts a test, so it is cleared here even if a
    // failed assertion ended the test early.
    platform::SecureFile::setWriteFaultForTesting({});
    // The manager goes first, then the source's pointer to the database, and only then does the
    // base class tear down what they were using.
    manager_.reset();
    source_->db.reset();
    if (savedConsoleUser_) setenv("VELMOR_CONSOLE_USER", savedConsoleUser_->c_str(), 1);
    else unsetenv("VELMOR_CONSOLE_USER");
    FileDatabaseTest::TearDown();
  }

  // Must spell out the same path as the UserFolder pattern in SetUp, because tests place files
  // here for the manager to find.
  std::string userFolder() const {
    return dir_.file("homes" + platform::Paths::homeDirectoryForUser(kProfile).value_or("/root") + "/velmor/" + kUser);
  }
  // A database of that server type, files of the set on disk, and their rows.
  void useDatabase(int serverType) {
    auto& controller = makeRebuilt(serverType);
    // The empty deleter makes this a borrowed pointer: releasing the last copy does not destroy
    // the controller, which belongs to the fixture.
    source_->db = std::shared_ptr<DataBaseController>(&controller, [](DataBaseController*) {});
  }
  // Writes the file with its own name as content and returns its full path, ready to be used in a
  // row.
  std::string setFile(const std::string& name) { return dir_.write("set/" + name, name); }
  void writeBackupSet() {
    // userFolder() is a full path while dir_.write wants one relative to the temporary folder, so
    // the folder's path and one slash are cut off. The set names the folder "set", which holds
    // every file made by setFile.
    dir_.write(userFolder().substr(dir_.path().size() + 1) + "/BackupSet.plist",
               platform::PropertyList::toXml(platform::PlistValue(platform::PlistArray{dir_.file("set")})));
  }
  // Dedup rows with checksums made: in sync (backup status 0) or still to back up.
  void addDedupRows(const std::vector<std::pair<std::string, int>>& files) {
    std::vector<Row> rows;
    // Each file gets a checksum text of its own, "h-a" for "a", and a 1 in the fifth field; a row
    // still waiting for its checksum has an empty text and 0 there.
    for (const auto& [name, status] : files) rows.push_back({setFile(name), "h-" + name, status, 0, 1, 5});
    addFiles(rows);
    writeBackupSet();
  }
  // Only with this file does a dedup run have a device id and ask the server what changed; tests
  // leave it out to skip that check.
  void writeDeviceInfo(const std::string& deviceId) {
    dir_.write("devices/" + std::string(kUser) + ".plist",
               platform::PropertyList::toXml(platform::PlistValue(
                   platform::PlistDict{{"server_root", "Mine"}, {"device_id", deviceId}})));
  }
  // Reads the database file directly, so it shows what the run stored and not what the manager
  // reported.
  long long filesInSync() { return number(controller_->dbPath(), "SELECT COUNT(*) FROM dkfile WHERE BACKUP_STATUS = 0"); }

  // Tests pass server type 1 for a dedup account and 0 for the storage service. The database must
  // be set up by useDatabase before this call.
  void run(int serverType, int detailedType = 0) {
    model_->setOperationType(0);
    model_->setOperationDetailedType(detailedType);
    model_->setServerType(serverType);
    model_->setOperationNameForTrace("OnlineBackup");
    model_->setDestinationForEngine("Laptop");
    services_->setTypeOfUser(kUser, serverType);
    EngineTimings timings;
    timings.retryWait = std::chrono::milliseconds(0);
    // Built at each run, so a source, clock or controller that a test has just replaced takes
    // effect. Delegate, account, profile and model must all be set before the start below.
    manager_ = std::make_shared<Manager>(source_, host_, timings, waits_);
    manager_->setControllerDelegate(mainController_);
    manager_->setUserObject(account_);
    manager_->setProfile(kProfile);
    manager_->setOperationData(model_);
    CoreOperationRequest request;
    request.set("profileName", kProfile);
    request.set("userName", kUser);
    manager_->startOperationExecutionWithDetails(request);
  }
  RecordingController::Completion onlyCompletion() const {
    const auto completions = mainController_->completions();
    // EXPECT is used because ASSERT cannot leave a function that returns a value. With no
    // completion, the status -1 matches none of the expected 0, 2 or 3.
    EXPECT_EQ(completions.size(), 1u);
    return completions.empty() ? RecordingController::Completion{-1, {}} : completions.front();
  }
  // Builds the same full paths as setFile, so the result can be compared directly with what the
  // engines were given.
  std::set<std::string> setPaths(const std::vector<std::string>& names) const {
    std::set<std::string> out;
    for (const auto& name : names) out.insert(dir_.file("set/" + name));
    return out;
  }
  std::string trace() const { return TempDir::read(dir_.file("trace.log")); }

  // Empty when the variable was not set at all, in which case TearDown removes it instead of
  // restoring a value.
  std::optional<std::string> savedConsoleUser_;
  testsupport::StandInUtility utility_;
  VelmorUserData account_;
  std::shared_ptr<ActingClock> clock_ = std::make_shared<ActingClock>();
  Manager::Waits waits_;
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
  std::shared_ptr<testsupport::FakeEngineFactory> factory_ = std::make_shared<testsupport::FakeEngineFactory>();
  // Built from factory_, so it has to stay declared after it.
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>(factory_);
  std::shared_ptr<RecordingController> mainController_ = std::make_shared<RecordingController>();
  std::shared_ptr<Model> model_ = std::make_shared<Model>();
  std::shared_ptr<Manager> manager_;
  UploadedPaths uploads_;
};

// With all three rows at status 0 there is nothing to send: all 3 are considered, all 3 are
// counted as in sync, and the run still ends as completed.
TEST_F(DBFetchManagerTest, ADedupSetAllInSyncCompletesBeforeAnyListOrEngine) {
  useDatabase(1);
  addDedupRows({{"a", 0}, {"b", 0}, {"c", 0}});
  run(1);
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 0);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountConsideredForEngine"), 3);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountSyncForEngine"), 3);
  EXPECT_EQ(factory_->count(), 0u);
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateCompleted);
  EXPECT_EQ(utility_.callCount(), 0) << "no device id: no sync check";
  EXPECT_EQ(source_->timerRemovals, 1);
}

// One row at status 0 and two at 1: the engines get just the two, and the totals are 2 sent and 1
// in sync.
TEST_F(DBFetchManagerTest, WithoutADeviceIdTheDatabasesMarksDecideWhatIsBackedUp) {
  useDatabase(1);
  addDedupRows({{"sent", 0}, {"todo1", 1}, {"todo2", 1}});
  run(1);
  EXPECT_EQ(utility_.callCount(), 0);
  EXPECT_EQ(uploads_.paths(), setPaths({"todo1", "todo2"}));
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 0);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountSuccessForEngine"), 2);
  EXPECT_EQ(completion.data.at("statsData").at("fileCountSyncForEngine"), 1);
  EXPECT_FALSE(TempDir::exists(userFolder() + "/Operation/Backup")) << "the work folder goes with the run";
}

TEST_F(DBFetchManagerTest, TheServersAnswerMarksWhatChangedThere) {
  struct Case {
    const char* name;
    std::string storedRecreateTime;  // LastCreateTime.txt before the run ("" none)
    std::string script;
    std::set<std::string> uploaded;
    std::string storedIndex;  // the account's file index after the run
  };
  // The stored creation time is compared with the server's. If they agree, only the reported
  // change is marked and its index, 42, is stored. If they differ, or the server answers index -1,
  // every file is marked again and the stored index goes back to 0.
  const std::vector<Case> cases = {
      {"the same index: only the changed file", "1700000000000000000", "", {"b"}, "42"},
      {"a re-created index: every file", "1600000000000000000", "", {"a", "b", "c"}, "0"},
      {"index -1: every file, later lines unread",
       "1700000000000000000",
       "output <item index=\"-1\" restype=\"F\" fname=\"/elsewhere\" size=\"1\" />\n",
       {"a", "b", "c"},
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left files and a stored index behind; without this the next case would
    // start from that index. The .keep file removed along with them is written again below.
    fs::remove_all(dir_.file("set"));
    fs::remove_all(dir_.file("index"));
    dir_.write("index" + platform::Paths::homeDirectoryForUser(kProfile).value_or("/root") + "/.keep", "");
    testsupport::StandInUtility utility;
    utility.setScript(c.script);
    uploads_.clear();
    // onlyCompletion expects a single completion, so each case needs a new controller.
    mainController_ = std::make_shared<RecordingController>();
    model_ = std::make_shared<Model>();
    useDatabase(1);
    addDedupRows({{"a", 0}, {"b", 0}, {"c", 0}});
    writeDeviceInfo("dev-7");
    fs::create_directories(userFolder());
    dir_.write(userFolder().substr(dir_.path().size() + 1) + "/LastCreateTime.txt", c.storedRecreateTime);
    // The device id has to be the one in the device file, or the run would end with the invalid
    // device error instead.
    utility.setServerIndexFacts(kUser, "1700000000000000000", "dev-7");
    utility.addServerChange(kUser, 42, "F", dir_.file("set/b"));

    run(1);
    EXPECT_EQ(onlyCompletion().status, 0);
    EXPECT_EQ(uploads_.paths(), setPaths(std::vector<std::string>(c.uploaded.begin(), c.uploaded.end())));
    EXPECT_EQ(DKUtility::getFileIndexForDedupUser(kUser).value_or("?"), c.storedIndex);
    // Whatever the case, the server's creation time is stored afterwards, so the next run compares
    // with the current index.
    EXPECT_EQ(TempDir::read(userFolder() + "/LastCreateTime.txt"), "1700000000000000000");
    ASSERT_EQ(utility.callCount(), 1);
    // The secrets reach the utility as paths of 0600 files, never as argument text.
    const auto call = utility.call(1);
    // The count is asserted so that the checks in the loop cannot pass on an empty list.
    ASSERT_EQ(call->secretFiles.size(), 2u);
    for (const auto& secret : call->secretFiles) {
      EXPECT_FALSE(secret.missing) << secret.option;
      EXPECT_EQ(secret.mode, 0600u) << secret.option;
    }
    for (const auto& argument : call->arguments) {
      EXPECT_EQ(argument.find("ENC-PW"), std::string::npos);
      EXPECT_EQ(argument.find("ENC-KEY"), std::string::npos);
    }
  }
}

TEST_F(DBFetchManagerTest, AUtilityThatAlwaysFailsRunsThreeTimesAMinuteApartThenEveryFileGoes) {
  useDatabase(1);
  addDedupRows({{"a", 0}, {"b", 0}});
  writeDeviceInfo("dev-7");
  utility_.setScript("stderr connection reset\n");
  run(1);
  EXPECT_EQ(utility_.callCount(), 3);
  // Three tries have two gaps of 60 s, with no minute of waiting after the last one. The two short
  // waits come later in the run.
  EXPECT_EQ(clock_->waits(), (std::vector<long long>{60000, 60000, 2000, 1000}));
  // Both rows started in sync. Without an answer from the server their marks are not relied on, so
  // both are set back and sent again.
  EXPECT_EQ(filesInSync(), 0);
  EXPECT_EQ(uploads_.paths(), setPaths({"a", "b"}));
  EXPECT_EQ(onlyCompletion().status, 0);
}

// Unlike a connection failure, a device id that does not match is final: the utility is called
// once, no engine starts, and the run ends with status 2.
TEST_F(DBFetchManagerTest, AnInvalidDeviceFailsTheRunWithItsDescription) {
  useDatabase(1);
  addDedupRows({{"a", 1}});
  writeDeviceInfo("dev-7");
  utility_.setServerIndexFacts(kUser, "1700000000000000000", "dev-other");
  run(1);
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 2);
  EXPECT_EQ(completion.data.at("errorData").at("errorDescription"), "Reason: Failed to get the device information.");
  EXPECT_EQ(utility_.callCount(), 1);
  EXPECT_EQ(factory_->count(), 0u);
}

TEST_F(DBFetchManagerTest, TheChecksumWaitEndsOnACancelOrAfterItsLimit) {
  struct Case {
    const char* name;
    bool cancelOnSecondRound;
    int status;
    // Empty means that the description is not checked, as for the cancel.
    std::string description;
  };
  for (const Case& c : {Case{"cancel", true, 3, ""}, Case{"limit", false, 2, std::string(Manager::kChecksumWaitError)}}) {
    SCOPED_TRACE(c.name);
    mainController_ = std::make_shared<RecordingController>();
    model_ = std::make_shared<Model>();
    clock_ = std::make_shared<ActingClock>();
    // Replacing clock_ alone is not enough; the run takes its clock from waits_.
    waits_.clock = clock_;
    // A new source also sets its counters to zero, so one checksum start can be expected in each
    // case.
    source_ = std::make_shared<ScriptedSource>();
    useDatabase(1);
    addDedupRows({{"a", 1}});
    // A file still without its checksum: the pass is started for the backup, and never ends.
    addFiles({{setFile("new"), "", 1, 0, 0, 5}});
    source_->checksumStatus = DBFetchEnumerationSource::kChecksumNotStarted;
    if (c.cancelOnSecondRound)
      clock_->hook = [this](std::size_t n) {
        // manager_ is looked up when the hook fires, because run() creates the manager only after
        // the hook is set. The cancel falls into the second wait, so no third one follows.
        if (n == 2) manager_->cancelOperation();
      };
    run(1);
    // The pass is started once and then only waited for, however many rounds go by.
    EXPECT_EQ(source_->checksumStarts, 1);
    const auto completion = onlyCompletion();
    EXPECT_EQ(completion.status, c.status);
    if (!c.description.empty()) {
      EXPECT_EQ(completion.data.at("errorData").at("errorDescription"), c.description);
    }
    // Rounds of 2 s: two before the cancel, ten to the 20 s limit; nothing after.
    EXPECT_EQ(clock_->waits(), std::vector<long long>(c.cancelOnSecondRound ? 2 : 10, 2000));
    EXPECT_EQ(factory_->count(), 0u);
  }
}

TEST_F(DBFetchManagerTest, KindsWithoutPagesFailAtOnceWithAClearError) {
  struct Case {
    int serverType;
    int detailedType;
    std::string description;
  };
  // Each case gets one thing wrong: the first has a valid server type with detailed type 1, the
  // second a valid detailed type with server type 5.
  const std::vector<Case> cases = {
      {1, 1, "Reason: A backup from the file database runs only as an online backup (detailed type 1 given)."},
      {5, 0, "Reason: A backup from the file database cannot run for server type 5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    mainController_ = std::make_shared<RecordingController>();
    model_ = std::make_shared<Model>();
    useDatabase(1);
    addDedupRows({{"a", 1}});
    // With a device id present, a call count of zero shows that the run was refused before the
    // server check, not that the check was skipped for lack of an id.
    writeDeviceInfo("dev-7");
    run(c.serverType, c.detailedType);
    const auto completion = onlyCompletion();
    EXPECT_EQ(completion.status, 2);
    EXPECT_EQ(completion.data.at("errorData").at("errorDescription"), c.description);
    EXPECT_EQ(utility_.callCount(), 0);
    EXPECT_EQ(factory_->count(), 0u);
    // The start is still reported once, so the controller sees a start and a completion even for a
    // refused run.
    EXPECT_EQ(mainController_->starts(), 1);
  }
}

TEST_F(DBFetchManagerTest, AStorageServiceRunEmptiesTheDatabaseAndPagesAFreshEnumerationWhileItWalks) {
  useDatabase(0);
  controller_->lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
  // This row is left from an earlier enumeration. If the run did not empty the database, "stale"
  // would turn up among the uploaded paths.
  ASSERT_TRUE(controller_->fileRecords().addFilestoDBWithFilePathDetails({{setFile("stale"), "", 5, false}}, kProfile,
                                                                        "Online"));
  writeBackupSet();
  source_->freshWalk = [this] {
    // The root is added again because the run has emptied the database since the one above was
    // written.
    controller_->lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
    // A failing ASSERT leaves only this lambda; the test itself goes on and is reported as failed.
    ASSERT_TRUE(controller_->fileRecords().addFilestoDBWithFilePathDetails(
        {{setFile("new1"), "", 5, false}, {setFile("new2"), "", 7, false}}, kProfile, "Online"));
  };
  // The run is told twice that the walk goes on, so it has to wait and read again before it may
  // take the list as complete.
  source_->runningAnswers = 2;
  run(0);
  ASSERT_EQ(source_->fresh.size(), 1u);
  EXPECT_EQ(source_->fresh[0].userAtServer, "alice@store.example::home/");
  EXPECT_EQ(source_->fresh[0].encodedPassword, "ENC-PW");
  EXPECT_EQ(source_->fresh[0].backupType, "Online");
  EXPECT_EQ(uploads_.paths(), setPaths({"new1", "new2"}));
  EXPECT_EQ(source_->removals, 1) << "the enumeration leaves the registry once its pages are read";
  EXPECT_GE(source_->stops, 2) << "stopped before the rebuild and at the end";
  // The first wait, 5 s, is the pause between two reads while the walk is still going.
  EXPECT_EQ(clock_->waits().front(), 5000);
  EXPECT_EQ(onlyCompletion().status, 0);
}

TEST_F(DBFetchManagerTest, AListThatCannotBeWrittenFailsTheRun) {
  useDatabase(0);
  controller_->lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
  writeBackupSet();
  source_->freshWalk = [this] {
    controller_->lifecycle().addRootToZtsUserFolderforProfileName(kProfile, "Online");
    ASSERT_TRUE(controller_->fileRecords().addFilestoDBWithFilePathDetails({{setFile("a"), "", 5, false}}, kProfile,
                                                                          "Online"));
  };
  // From the first page on (the secrets are written by then), every write fails.
  source_->onWalkQuestion = [] { platform::SecureFile::setWriteFaultForTesting([](std::size_t) { return false; }); };
  run(0);
  // Cleared before the checks, so that nothing after the run is affected by the fault.
  platform::SecureFile::setWriteFaultForTesting({});
  const auto completion = onlyCompletion();
  EXPECT_EQ(completion.status, 2);
  EXPECT_EQ(completion.data.at("errorData").at("errorDescription"), Manager::kInputFileError);
  // Without a complete list no engine may start, or a partial upload could pass for a backup.
  EXPECT_EQ(factory_->count(), 0u);
}

}  // namespace dbfetch_manager_test
}  // namespace velmor::daemon
