/*
 * Runs whole restores through VelmorRestoreManager with fake engines and a fake search, and checks
 * how each one ends. A test builds a manager, starts it on a separate thread with operation data,
 * and plays the search's part by sending reports to the manager's file creator. The lists that
 * result start fake engine runs, whose settings the factory keeps for inspection. A mutex-guarded
 * controller collects the manager's reports, and the test reads them after joining the thread.
 * Where a search is open, the test must finish, fail or cancel it, since the restore stays open
 * until then.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "daemon/engine/RestoreDestination.h"
#include "daemon/managers/VelmorRestoreManager.h"
#include "daemon/managers/VelmorRestoreSearchController.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/FakeEngineOperation.h"
#include "tests/support/FakeRestoreSearch.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::restore_manager_test {
namespace {

namespace fs = std::filesystem;
using Model = VelmorOperationDataModel;
using testsupport::FakeRestoreSearch;
using testsupport::TempDir;

// A bound against a test hanging, not a measure of speed.
bool eventually(const std::function<bool()>& condition) {
  // steady_clock does not jump when the system time is changed, so the limit holds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return condition();
}

// The restore's main controller: what the manager reports.
class RecordingController final : public VelmorCoreOperationManagerProtocols {
 public:
  struct Completion {
    int status;
    nlohmann::json data;
  };
  // Reports may come from the restore's threads while the test is reading, so each override
  // changes its record under the mutex and each getter returns a copy taken under the same mutex.
  void operationDidStart() override {
    locked([&] { ++starts_; });
  }
  void operationDidReceiveErrorFileData(const VelmorOperationErrorDataModel& error) override {
    locked([&] { errors_.push_back(error); });
  }
  void operationDidCompleteEngineFileGeneration() override {
    locked([&] { ++listsDone_; });
  }
  void operationDidCompleteWithStatus(int status, const nlohmann::json& data) override {
    locked([&] { completions_.push_back({status, data}); });
  }
  std::vector<Completion> completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  std::vector<VelmorOperationErrorDataModel> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  int listsDone() const {
    std::lock_guard lock(mutex_);
    return listsDone_;
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  // Not const, so the const getters take the lock themselves, which works because mutex_ is
  // mutable. The mutex is not recursive: a callable passed here must not call a getter.
  template <typename F>
  void locked(F&& f) {
    std::lock_guard lock(mutex_);
    f();
  }
  mutable std::mutex mutex_;
  int starts_ = 0;
  int listsDone_ = 0;
  std::vector<VelmorOperationErrorDataModel> errors_;
  std::vector<Completion> completions_;
};

// Gives the manager the test's fake factory, so a restore leads to recorded runs and not to real
// utility processes.
class Host final : public OperationManagerHost {
 public:
  explicit Host(std::shared_ptr<EngineOperationFactory> factory) : factory_(std::move(factory)) {}
  std::shared_ptr<EngineOperationFactory> engineOperationFactory() override { return factory_; }

 private:
  std::shared_ptr<EngineOperationFactory> factory_;
};

// The default size makes totals easy to follow: three items give 3 files and 30 bytes in the
// completion's statistics.
nlohmann::json item(const std::string& name, const std::string& type = "File", std::int64_t size = 10) {
  return {{"FileName", name}, {"FileType", type}, {"fileSize", size}};
}

// What a search reports for one file. Key and type differ from item(): "FileSize" holds text here,
// while the chosen item's "fileSize" is a number.
RestoreSearchEntry found(const std::string& name) { return {{"FileName", name}, {"FileSize", "10"}}; }

// Holds the pieces of one restore. makeManager() replaces the model, the search and the manager,
// while the account, factory and folders last for the whole test. A test that loops over cases
// therefore also renews controller_ itself, so that it can expect exactly one completion per case.
class RestoreManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The checks act as the profile's user: a real user other than root when the tests run as root.
    if (::geteuid() == 0) {
      std::string whyNot;
      user_ = testsupport::TestProfile::create(&whyNot);
      // A skip in SetUp also keeps the test body from running, so the bodies may rely on
      // profileName_ and home_ being set.
      if (!user_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
      profileName_ = user_->name();
      home_ = user_->home();
    } else {
      const passwd* entry = ::getpwuid(::geteuid());
      ASSERT_TRUE(entry);
      profileName_ = entry->pw_name;
      home_ = platform::Paths::homeDirectoryForUser(profileName_).value_or("");
    }
    ::chmod(dir_.path().c_str(), 0755);
    resource_ = std::make_unique<testsupport::TestResource>(baseResource());
    // The account name and the login name differ in case on purpose: "jdoe" shows up in folder
    // names and in the plain source argument, "JDoe" in the source argument of an rsync account.
    account_.setUserName("jdoe");
    account_.setLoggedUserName("JDoe");
    account_.setEncodedPwd("ENC-PW");
    account_.setEncodedPrivKey("ENC-KEY");
    account_.setZTSServerIP("store.example");
    account_.setPort("--port=443");
    account_.setMpcName("Laptop");
    account_.setDeviceID("dev-7");
    services_->setTypeOfUser("jdoe", 0);
    // Lets engine runs finish without being held. A test that needs a run still in progress turns
    // this off before it starts the restore.
    factory_->releaseNewRuns(true);
    location_ = home_ + "/Restored";
  }

  void TearDown() override {
    // An assertion that fails after run() leaves the thread unjoined, and destroying a joinable
    // std::thread ends the whole process.
    if (runner_.joinable()) runner_.join();
  }

  // The two "%@" of "UserFolder" stand for the home and the account, in that order, which gives
  // the path that workFolder() spells out. Most other entries lie in dir_, so they go away with
  // the test's temporary folder.
  platform::PlistDict baseResource() const {
    return platform::PlistDict{
        {"UserFolder", "%@/.local/share/velmor-test/%@"},
        {"DestinationDrivePath", "%@/.local/share/velmor-test/%@/DestinationDrivePath"},
        {"ApplicationUserDefault", dir_.file("prefs%@/Velmor.plist")},
        {"ProxySetting", dir_.file("ProxySettings.plist")},
        {"RootUserFolder", dir_.file("root/%@")},
        {"EncKeyPath", dir_.file("root/%@/EncKey")},
        {"InteractiveTraceFilePath", dir_.file("trace.log")},
        {"RetainDetailsFile", dir_.file("RetainDetails.plist")},
        {"VolumesRoot", dir_.file("media")},
        {"ExecuterPathZTS", "/opt/velmor-test/storage-utility"},
        {"ExecuterPathDedupZTS", "/opt/velmor-test/dedup-utility"},
        {"ExecuterPath", "/opt/velmor-test/rsync-utility"},
    };
  }

  // Reads controller_, account_, profileName_ and location_ at the time of the call, so a test
  // that wants other values must set them first. In these tests operation type 3 is a restore from
  // a local drive and type 2 one from the server.
  void makeManager(int operationType, int detailedType, int serverType = 0) {
    model_ = std::make_shared<Model>();
    model_->setOperationType(operationType);
    model_->setOperationDetailedType(detailedType);
    model_->setServerType(serverType);
    model_->setOperationNameForTrace("Restore");
    model_->setRestoreDestinationPath(location_);
    model_->setDestinationForEngine(operationType == 3 ? "/drive/VelmorLocal/jdoe" : "/");
    search_ = std::make_shared<FakeRestoreSearch>();
    EngineTimings timings;
    // No pause between tries, so a retry would not slow the tests down.
    timings.retryWait = std::chrono::milliseconds(0);
    // The last argument makes the manager obtain its search from search_, which is how a test can
    // count searches, starts and cancels.
    manager_ = std::make_shared<VelmorRestoreManager>(std::make_shared<Host>(factory_), timings,
                                                      search_->maker(search_));
    manager_->setControllerDelegate(controller_);
    manager_->setUserObject(account_);
    manager_->setProfile(profileName_);
    manager_->setOperationData(model_);
  }

  // Runs the operation on a thread of its own, as the main controller does.
  void run(nlohmann::json operationData) {
    CoreOperationRequest request;
    request.set("profileName", profileName_);
    request.set("userName", "jdoe");
    request.set("operationData", std::move(operationData));
    // The thread captures its own copy of the manager's shared_ptr, so the manager lives until the
    // call returns even if manager_ is replaced. The request is copied as well, since the local
    // one ends with this function.
    runner_ =
        std::thread([manager = manager_, request] { manager->startOperationExecutionWithDetails(request); });
  }
  // The operation's end; false when it did not come.
  bool ended() {
    // Relies on startOperationExecutionWithDetails returning when the restore is over. If a search
    // is open, its end must have been reported first, or the join would wait for it.
    if (runner_.joinable()) runner_.join();
    return !controller_->completions().empty();
  }
  bool searchStarted(std::size_t count) {
    // Uses "at least" and not "equal", so a search that starts between two polls cannot make the
    // condition miss its moment.
    return eventually([&] { return search_->starts().size() >= count; });
  }
  // A report of the search, on the restore's queue.
  template <typename F>
  void report(F&& call) {
    // The creator's callbacks take the reporting search controller as an argument. The fake has
    // none to give, so dummy_ fills that place.
    search_->queue()->sync([&] { call(*manager_->inputFilesCreator(), *dummy_); });
  }
  void finish(std::int64_t count) {
    // The count is set before the report because the handling of the finish may already ask the
    // search for it.
    search_->setFileCount(count);
    report([](auto& creator, auto& s) { creator.searchDidFinishSuccessfully(s); });
  }

  std::string workFolder() const { return home_ + "/.local/share/velmor-test/jdoe/Operation/Restore/"; }

  // The fixture's resource with the restore tunnel's keys and a settings file giving it a free port.
  platform::PlistDict tunnelResource() {
    // Each call picks a new free port and stores it in restorePort_, so a test has to compare with
    // the port of its latest call. The settings file is written before the resource that names it
    // is built.
    restorePort_ = testsupport::RsyncServerStandIn::freePort();
    dir_.write("settings.plist", platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{
                                     {"SchedulerSTunnelAcceptPort", std::to_string(restorePort_)}})));
    platform::PlistDict values = baseResource();
    values["SchedulerSTunnelPath"] = "/usr/bin/stunnel4";
    values["SchedulerSTunnelConfName"] = dir_.file("run/tunnel/Restore-%@.conf");
    values["SchedulerSTunnelPIDName"] = dir_.file("run/tunnel-pid/Restore-%@.pid");
    values["DeamonPreferencePath"] = dir_.file("DaemonPreferences.plist");
    values["VelmorSettingsFile"] = dir_.file("settings.plist");
    return values;
  }

  // Declared first and so destroyed last: the local user still exists while the manager and the
  // temporary folder are taken down. Stays empty when the tests do not run as root.
  std::unique_ptr<testsupport::TestProfile> user_;
  std::string profileName_;
  std::string home_;
  std::string location_;
  TempDir dir_;
  std::unique_ptr<testsupport::TestResource> resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  VelmorUserData account_;
  std::shared_ptr<testsupport::FakeEngineFactory> factory_ =
      std::make_shared<testsupport::FakeEngineFactory>();
  std::shared_ptr<RecordingController> controller_ = std::make_shared<RecordingController>();
  std::shared_ptr<Model> model_;
  std::shared_ptr<FakeRestoreSearch> search_;
  std::shared_ptr<VelmorRestoreManager> manager_;
  // Made for an empty account and used just as the sender of the reports in report(). It is not
  // the search the manager runs.
  std::shared_ptr<VelmorRestoreSearchController> dummy_ =
      VelmorRestoreSearchController::initForUser(std::make_shared<VelmorUserData>());
  std::thread runner_;
  std::uint16_t restorePort_ = 0;
};

TEST_F(RestoreManagerTest, ChosenFilesRunOnEnginesAndTheRestoreCompletes) {
  makeManager(2, 2);
  // Chosen files need no report from the test: the restore ends by itself, so ended() can follow
  // at once. The three files are spread over two lists, hence two engine runs.
  run({{"restoreSetSize", nlohmann::json::array({item("/a/x.txt"), item("/b/y.txt"), item("/c/z.txt")})}});
  ASSERT_TRUE(ended());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 0);
  EXPECT_EQ(completions[0].data["statsData"]["fileCountConsideredForEngine"], 3);
  EXPECT_EQ(completions[0].data["statsData"]["totalBackedUpFileSizeForEngine"], 30);
  EXPECT_EQ(factory_->count(), 2u) << "one run per list";
  EXPECT_EQ(controller_->starts(), 1);
  EXPECT_EQ(controller_->listsDone(), 1);
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateCompleted);
  EXPECT_FALSE(fs::exists(workFolder())) << "the work folder goes at the end";
  EXPECT_EQ(search_->made(), 1);

  // Each run names its list, the source and the checked location last.
  const auto arguments = factory_->engines()[0]->settings().arguments;
  // Guards the indexing below: with fewer than two arguments, size() - 2 would wrap around to a
  // huge index.
  ASSERT_GE(arguments.size(), 3u);
  EXPECT_EQ(arguments[0], "/opt/velmor-test/storage-utility");
  EXPECT_EQ(arguments[arguments.size() - 2], "jdoe@store.example::home//");
  // The location is compared in its resolved form, because the engine is given the path that was
  // checked and not the text the request carried.
  EXPECT_EQ(arguments.back(), RestoreDestination::resolvedPath(location_).value_or("?"));
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), "--no-relative"), arguments.end());
}

TEST_F(RestoreManagerTest, TheUtilitysSecretsAreFilesOfTheProfilesUser) {
  makeManager(2, 2);
  // A folder keeps the restore open until its search ends, which leaves time to look at the secret
  // files while they exist.
  run({{"restoreSetSize", nlohmann::json::array({item("/a/Docs", "Folder")})}});
  ASSERT_TRUE(searchStarted(1));
  const nlohmann::json table = manager_->opEngineArguments();
  for (const auto& [key, value] : table.items()) {
    const std::string text = value.get<std::string>();
    // Command lines can be read by other local users on many systems, so the argument table may
    // name a file that holds a secret but not the secret itself.
    EXPECT_EQ(text.find("ENC-"), std::string::npos) << key << " holds a secret as text";
  }
  const std::string passwordOption = table.at("MPasswordFileArgument").get<std::string>();
  const std::string keyOption = table.at("MPrivateKeyArgument").get<std::string>();
  // Cuts the option's name off by its length, so "--password-file=/x/y" leaves "/x/y".
  const std::string passwordFile = passwordOption.substr(std::string("--password-file=").size());
  const std::string keyFile = keyOption.substr(std::string("--pvt-key=").size());
  EXPECT_EQ(TempDir::read(passwordFile), "ENC-PW");
  EXPECT_EQ(TempDir::read(keyFile), "ENC-KEY");
  struct stat st {};
  ASSERT_EQ(::stat(passwordFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (user_) {
    EXPECT_EQ(st.st_uid, user_->uid());
  }
  // A finish with 0 files is enough to let the restore end, and the two files must be gone after
  // that.
  finish(0);
  ASSERT_TRUE(ended());
  EXPECT_FALSE(fs::exists(passwordFile)) << "gone with the operation";
  EXPECT_FALSE(fs::exists(keyFile));
}

TEST_F(RestoreManagerTest, EnginesDoneWhileSearchesRunLeaveTheRestoreOpenUntilTheListsEnd) {
  makeManager(2, 2);
  // The single file can go to an engine at once, while the folder has to be searched first. That
  // gives one finished run with a search still open.
  run({{"restoreSetSize", nlohmann::json::array({item("/top.txt"), item("/a/Docs", "Folder")})}});
  ASSERT_TRUE(searchStarted(1));
  ASSERT_TRUE(factory_->waitForCount(1));
  // Waits for the run's completion to be reported, as otherwise the check that the restore is
  // still open would prove nothing.
  ASSERT_TRUE(eventually([&] { return factory_->engines()[0]->completionReports() == 1; }));
  report([](auto& creator, auto& s) { creator.searchDidReceiveData({found("/a/Docs/x.txt")}, s); });
  EXPECT_TRUE(controller_->completions().empty()) << "the folder is still being searched";
  finish(1);
  ASSERT_TRUE(ended());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 0);
  EXPECT_EQ(factory_->count(), 2u);
  // One file chosen directly and one found in the folder, each in a list of its own.
  EXPECT_EQ(completions[0].data["statsData"]["fileCountConsideredForEngine"], 2);
}

TEST_F(RestoreManagerTest, ACancelDuringASearchEndsOnceAndAListAfterItStartsNoEngine) {
  makeManager(2, 2);
  run({{"restoreSetSize", nlohmann::json::array({item("/a/Docs", "Folder")})}});
  ASSERT_TRUE(searchStarted(1));
  // The cancel is passed on to the search, but the restore does not end with it. The single
  // completion, with status 3, comes after the search has confirmed with searchDidCancel.
  manager_->cancelOperation();
  ASSERT_TRUE(eventually([&] { return search_->cancels() == 1; }));
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateCancelled);
  // A list reported late (the writer was between writing and hearing the stop) starts nothing.
  manager_->didCreateFileWithIndex(0, {1, 10}, "File");
  EXPECT_EQ(factory_->count(), 0u);
  // The engines (none ran) are done before the lists: the end waits for the search.
  ASSERT_TRUE(eventually([&] { return manager_->waitingForSearchToComplete(); }));
  EXPECT_TRUE(controller_->completions().empty());
  report([](auto& creator, auto& s) { creator.searchDidCancel(s); });
  ASSERT_TRUE(ended());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 3);
}

TEST_F(RestoreManagerTest, AFailedSearchFailsTheRestoreWithItsReasonAndStopsTheRunningEngines) {
  // The chosen file's run waits, so the failure finds an engine to stop.
  factory_->releaseNewRuns(false);
  makeManager(2, 2);
  run({{"restoreSetSize", nlohmann::json::array({item("/top.txt"), item("/a/Docs", "Folder")})}});
  ASSERT_TRUE(searchStarted(1));
  ASSERT_TRUE(factory_->waitForCount(1));
  // Waits until the run has really started, so that the failure meets a running engine and
  // stopped() below shows that it was told to stop.
  ASSERT_TRUE(eventually([&] { return factory_->engines()[0]->started(); }));
  report(
      [](auto& creator, auto& s) { creator.searchDidFailWithError("vdzts error: connection refused", s); });
  ASSERT_TRUE(ended());
  EXPECT_TRUE(factory_->engines()[0]->stopped());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 2);
  // The reported text is made from the search's error: the part up to the colon is dropped and the
  // rest starts with a capital, so "vdzts error: connection refused" becomes "Connection refused"
  // after "Reason: ".
  EXPECT_EQ(completions[0].data["errorData"]["errorDescription"], "Reason: Connection refused");
}

TEST_F(RestoreManagerTest, NothingToRestoreFailsWithTheNoFilesReason) {
  makeManager(2, 2);
  // The same empty data is enough for a version restore, which takes its file from the model. With
  // detailed type 2 it means that nothing was chosen.
  run(nlohmann::json::object());
  ASSERT_TRUE(ended());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 2);
  EXPECT_EQ(completions[0].data["errorData"]["errorDescription"], "Reason: There are no files to restore");
  EXPECT_EQ(factory_->count(), 0u);
}

TEST_F(RestoreManagerTest, ALocationTheUserMayNotHaveIsRefusedBeforeAnythingRuns) {
  TempDir rootsOwn;
  ::chmod(rootsOwn.path().c_str(), 0755);
  // "/var/tmp" is normally writable by every user, so a refusal there has to come from where the
  // location lies and not from its permission bits.
  std::vector<std::string> locations{"/etc/velmor-restore-test", "/var/tmp/velmor-restore-test"};
  if (user_) locations.push_back(rootsOwn.file("new"));  // root's folder: the user cannot make one there
  for (const std::string& location : locations) {
    controller_ = std::make_shared<RecordingController>();
    // Set before makeManager(), which copies the location into the model.
    location_ = location;
    makeManager(2, 2);
    run({{"restoreSetSize", nlohmann::json::array({item("/a/x.txt")})}});
    ASSERT_TRUE(ended()) << location;
    const auto completions = controller_->completions();
    ASSERT_EQ(completions.size(), 1u) << location;
    EXPECT_EQ(completions[0].status, 2) << location;
    EXPECT_EQ(completions[0].data["errorData"]["errorDescription"],
              "Restore failed since the restore location cannot be written by this user.")
        << location;
    // No search, no engine run and no folder at the location: the refusal comes before the restore
    // leaves any mark there.
    EXPECT_EQ(search_->made(), 0) << location;
    EXPECT_EQ(factory_->count(), 0u) << location;
    EXPECT_FALSE(fs::exists(location)) << location;
  }
}

TEST_F(RestoreManagerTest, ALocalRestoreReadsOnlyTheAccountsDestinationOrAMountedVolume) {
  // Lies outside the "VolumesRoot" folder of the resource, so it does not count as a mounted
  // volume. Whether the restore may read it then depends on the account's record alone.
  const std::string drive = dir_.file("drive");
  fs::create_directories(drive);
  struct Case {
    bool known;
    bool runs;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    controller_ = std::make_shared<RecordingController>();
    const std::string record = home_ + "/.local/share/velmor-test/jdoe/DestinationDrivePath";
    // Removed at the start of each case, so the first case really runs without a record.
    fs::remove(record);
    if (c.known) {
      fs::create_directories(fs::path(record).parent_path());
      // The record ends with a line feed here and has none in the ejected-disk test. Both forms
      // must be read as the same drive.
      std::ofstream(record) << drive << "\n";
      if (user_) ::chown(record.c_str(), user_->uid(), user_->gid());
    }
    makeManager(3, 10);
    model_->setLocalBackupDrivePath(drive);
    run({{"restoreSetSize", nlohmann::json::array({item("/a/x.txt")})}});
    // In a local restore even a single chosen file goes through the search, so the test has to
    // finish it before joining. A refused restore makes no search and ends by itself.
    if (c.runs) {
      ASSERT_TRUE(searchStarted(1));
      finish(0);
    }
    ASSERT_TRUE(ended());
    const auto completions = controller_->completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(search_->made(), c.runs ? 1 : 0) << c.known;
    if (!c.runs) {
      EXPECT_EQ(
          completions[0].data["errorData"]["errorDescription"],
          "Destination volume has been ejected or lack proper permissions. Please choose another volume.");
    }
  }
}

TEST_F(RestoreManagerTest, AnEjectedSourceDiskFailsTheRestoreWithTheEjectMessage) {
  const std::string drive = dir_.file("drive");
  fs::create_directories(drive);
  const std::string record = home_ + "/.local/share/velmor-test/jdoe/DestinationDrivePath";
  fs::create_directories(fs::path(record).parent_path());
  std::ofstream(record) << drive;
  if (user_) ::chown(record.c_str(), user_->uid(), user_->gid());
  makeManager(3, 10);
  model_->setLocalBackupDrivePath(drive);
  run({{"restoreSetSize", nlohmann::json::array({item("/a/Docs", "Folder")})}});
  ASSERT_TRUE(searchStarted(1));
  // Cancels the search just as cancelOperation() does, but the restore must then end as failed,
  // with status 2 and the disk's message, and not as cancelled with status 3.
  manager_->localBackupDestinationEjectedDuringRestore();
  ASSERT_TRUE(eventually([&] { return search_->cancels() == 1; }));
  report([](auto& creator, auto& s) { creator.searchDidCancel(s); });
  ASSERT_TRUE(ended());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 2);
  EXPECT_EQ(
      completions[0].data["errorData"]["errorDescription"],
      "Restore failed since the selected disk for local restore was ejected. Kindly load the disk again to "
      "continue restore.");
}

TEST_F(RestoreManagerTest, AnRsyncAccountIsNeverRestoredWithoutItsTunnel) {
  // resource holds the entries that replace those of tunnelResource(). An empty sslPreference
  // means that no preference file is written, so the second case also shows that the tunnel is
  // tried without one.
  struct Case {
    const char* name;
    platform::PlistDict resource;
    std::optional<bool> sslPreference;
    std::string_view error;
  };
  const Case cases[] = {
      {"SKeyL false", {}, false, VelmorCoreOperationManager::kTunnelRequiredError},
      {"no tunnel program",
       {{"SchedulerSTunnelPath", dir_.file("no-such-tunnel")}},
       std::nullopt,
       VelmorSSLTunnel::kTunnelFailedError},
  };
  for (const Case& c : cases) {
    platform::PlistDict values = tunnelResource();
    for (const auto& [key, value] : c.resource) values[key] = value;
    // The old resource goes first: going, it points the bundle at nothing.
    resource_.reset();
    resource_ = std::make_unique<testsupport::TestResource>(values);
    if (c.sslPreference) {
      ASSERT_TRUE(platform::PropertyList::writeFile(
          dir_.file("DaemonPreferences.plist"),
          platform::PlistValue(platform::PlistDict{{"SKeyL", *c.sslPreference}})));
    }
    controller_ = std::make_shared<RecordingController>();
    // Server type 3 is what makes this an rsync account, which has to go through the tunnel. The
    // other tests leave the type at 0.
    makeManager(2, 2, 3);
    run({{"restoreSetSize", nlohmann::json::array({item("/a/x.txt")})}});
    ASSERT_TRUE(ended()) << c.name;
    const auto completions = controller_->completions();
    ASSERT_EQ(completions.size(), 1u) << c.name;
    EXPECT_EQ(completions[0].status, 2) << c.name;
    EXPECT_EQ(completions[0].data["errorData"]["errorDescription"], c.error) << c.name;
    // When the tunnel is switched off or cannot start, the restore fails before a search or an
    // engine could contact the server directly.
    EXPECT_EQ(factory_->count(), 0u) << c.name;
    EXPECT_EQ(search_->made(), 0) << c.name;
    ::unlink(dir_.file("DaemonPreferences.plist").c_str());
  }
}

TEST_F(RestoreManagerTest, AnRsyncRestoreRunsThroughItsOwnTunnelWhichTheEndStops) {
  if (::geteuid() != 0 || ::access("/usr/bin/stunnel4", X_OK) != 0)
    GTEST_SKIP() << "needs root and stunnel4 (scripts/setup installs it)";
  resource_.reset();
  resource_ = std::make_unique<testsupport::TestResource>(tunnelResource());
  // Written by the fake engine's script during the run and read by the test, possibly on different
  // threads.
  std::atomic<bool> answered{false};
  testsupport::FakeEngineOperation::Script script;
  script.reports = [&](VelmorEngineOperationManagerProtocol&, const EngineOperationSettings&) {
    // Asked from inside the engine run: if the port is taken at that moment, the tunnel is
    // listening while the engine works.
    answered.store(!VelmorSSLTunnel::isPortFree(restorePort_));
  };
  factory_->setScript(script);
  // The tunnel looks up its server when it starts.
  account_.setZTSServerIP("localhost");
  makeManager(2, 2, 3);
  run({{"restoreSetSize", nlohmann::json::array({item("/a/x.txt")})}});
  ASSERT_TRUE(ended());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 0) << completions[0].data.dump();
  ASSERT_EQ(factory_->count(), 1u);
  const auto arguments = factory_->engines()[0]->settings().arguments;
  // The engine must be given the tunnel's local port and not the 443 set in the account.
  const std::string port = "--port=" + std::to_string(restorePort_);
  EXPECT_NE(std::find(arguments.begin(), arguments.end(), port), arguments.end());
  // rfind with position 0 matches at the start alone, so this tests for a prefix. The host has to
  // be the loopback address, because the tunnel carries the traffic on to the server.
  EXPECT_EQ(arguments[arguments.size() - 2].rfind("JDoe@127.0.0.1::dunmeer", 0), 0u)
      << arguments[arguments.size() - 2];
  EXPECT_TRUE(factory_->engines()[0]->settings().isSSL);
  EXPECT_TRUE(answered.load()) << "the tunnel serves the engine";
  // After the end the tunnel has to be down, its port free again and its configuration file
  // removed, so that a later restore can use the same port and file name.
  EXPECT_FALSE(manager_->tunnel().isRunning());
  EXPECT_TRUE(VelmorSSLTunnel::isPortFree(restorePort_));
  EXPECT_FALSE(TempDir::exists(dir_.file("run/tunnel/Restore-jdoe.conf")));
  EXPECT_EQ(manager_->disableSSLArguments().value(EngineArgumentKey::MPortArgument), "--port=65368");
}

TEST_F(RestoreManagerTest, ASingleFileVersionRunsOneEngineOnItsVersionName) {
  // Detailed type 6 takes its one file from the version model. That is why the empty operation
  // data does not fail here, and why no search is made.
  makeManager(2, 6);
  auto& version = model_->versionModel();
  version.setVersionRestoreType(1);
  version.setFileName("/Users/ann/report.txt");
  version.setVersion(1);
  version.setMSizeinBytes(512);
  run(nlohmann::json::object());
  ASSERT_TRUE(ended());
  const auto completions = controller_->completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].status, 0);
  ASSERT_EQ(factory_->count(), 1u);
  const auto arguments = factory_->engines()[0]->settings().arguments;
  EXPECT_EQ(arguments[arguments.size() - 2], "jdoe@store.example::home/");
  EXPECT_EQ(search_->made(), 0);
}

TEST_F(RestoreManagerTest, TheRestoresOwnSetFileMustLieInTheProfilesHome) {
  const std::string own = home_ + "/.local/share/velmor-test/jdoe/OwnSet.plist";
  fs::create_directories(fs::path(own).parent_path());
  // The set file is an array of records, and the "FileName" of each becomes an entry of the
  // model's operation set, here just "/own.txt".
  ASSERT_TRUE(platform::PropertyList::writeFile(
      own, platform::PlistValue(platform::PlistArray{platform::PlistDict{{"FileName", "/own.txt"}}})));
  if (user_) ::chown(own.c_str(), user_->uid(), user_->gid());
  struct Case {
    nlohmann::json operationData;
    bool runs;
  };
  // The third path begins with the home folder as text but leaves it through "..", so comparing
  // prefixes is not enough. The last case passes a number where a path is expected, which must end
  // in the same error and not in an exception.
  const Case cases[] = {
      {{{"restoreSetSizePath", own}}, true},
      {{{"restoreSetSizePath", "/etc/passwd"}}, false},
      {{{"restoreSetSizePath", home_ + "/../x"}}, false},
      {{{"restoreSetPath", 7}}, false},
  };
  for (const Case& c : cases) {
    controller_ = std::make_shared<RecordingController>();
    makeManager(2, 2);
    run(c.operationData);
    ASSERT_TRUE(ended()) << c.operationData;
    const auto completions = controller_->completions();
    ASSERT_EQ(completions.size(), 1u);
    if (c.runs) {
      EXPECT_EQ(completions[0].status, 0) << c.operationData;
      EXPECT_EQ(model_->operationSet(), std::vector<std::string>{"/own.txt"});
    } else {
      EXPECT_EQ(completions[0].data["errorData"]["errorDescription"], VelmorRestoreManager::kSetFileError)
          << c.operationData;
      EXPECT_EQ(search_->made(), 0);
    }
  }
}

}  // namespace
}  // namespace velmor::daemon::restore_manager_test
