#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/foundation/DKUtilityFiles.h"
#include "daemon/engine/VelmorCoreOperationManager.h"
#include "tests/daemon/engine/ManagerTestFixture.h"

namespace velmor::daemon::manager_test {
namespace manager_setup_test {

using testsupport::FixedListBackupManager;
using testsupport::FixedListWriter;
using testsupport::TempDir;
using Model = VelmorOperationDataModel;

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string argumentFile(const EngineArgumentTable& table, std::string_view key, std::string_view option) {
  const std::string value = table.value(key).value_or("");
  return value.rfind(option, 0) == 0 ? value.substr(option.size()) : std::string();
}

using OperationManagerSetUpTest = ManagerFixture;

TEST_F(OperationManagerSetUpTest, SetUpMakesTheWorkFolderAndItsControlFilesAndReadsTheBackupSet) {
  writeBackupSet({"/home/jdoe/Docs", "/home/jdoe/Photos"});
  writeThrottle(40);
  auto manager = makeManager(0, 0, 0);
  ASSERT_TRUE(manager->setOperationDataWithDetails(request()));
  EXPECT_EQ(manager->pathForOperationFolder(), workFolder());
  EXPECT_EQ(statOf(workFolder()).st_uid, profile_.uid);
  EXPECT_EQ(TempDir::read(workFolder() + "intCancel"), "1");
  EXPECT_EQ(TempDir::read(workFolder() + "DKThrottle"), "40");
  EXPECT_EQ(manager->throttleDictionary(), (BandwidthThrottleSetting::Choice{"BandwidthThrottleKey", "40"}));
  EXPECT_EQ(model_->operationSet(), (std::vector<std::string>{"/home/jdoe/Docs", "/home/jdoe/Photos"}));

  // A local backup reads its own set; a local restore keeps the set it has.
  writeBackupSet({"/home/jdoe/Local"}, "LocalBackupSet.plist");
  auto local = makeManager(1, 8, 0);
  ASSERT_TRUE(local->setOperationDataWithDetails(request()));
  EXPECT_EQ(model_->operationSet(), (std::vector<std::string>{"/home/jdoe/Local"}));
  auto restore = makeManager(3, 10, 0);
  model_->setOperationSet({"/kept"});
  ASSERT_TRUE(restore->setOperationDataWithDetails(request()));
  EXPECT_EQ(restore->pathForOperationFolder(), workFolder("Restore"));
  EXPECT_EQ(model_->operationSet(), (std::vector<std::string>{"/kept"}));
}

TEST_F(OperationManagerSetUpTest, EnginesAreTwoUnlessMoreAreAskedAndNoBackupOfTheAccountRuns) {
  struct Case {
    const char* name;
    std::optional<bool> multiple;  // nullopt: the key is absent
    int operationType;
    int runningBackup;
    std::int64_t engines;
  } cases[] = {
      {"absent", std::nullopt, 0, -1, 2},
      {"off", false, 0, -1, 2},
      {"backup, on", true, 0, -1, 4},
      {"backup, on, another backup runs", true, 1, 0, 4},
      {"restore, on", true, 2, -1, 4},
      {"restore, on, online backup runs", true, 2, 0, 2},
      {"local restore, on, local backup runs", true, 3, 1, 2},
      {"restore, off, backup runs", false, 2, 0, 2},
  };
  for (const auto& c : cases) {
    platform::PlistDict account;
    if (c.multiple) account["UploadMultipleFileChunksKey"] = *c.multiple;
    writePlist(
        dir_.file("homes" + profile_.home + "/Velmor.plist"),
        platform::PlistValue(platform::PlistDict{
            {"jdoe", account}, {"other", platform::PlistDict{{"UploadMultipleFileChunksKey", true}}}}));
    host_->runningBackupType = c.runningBackup;
    auto manager = makeManager(c.operationType, c.operationType == 1 ? 8 : 0, 0);
    ASSERT_TRUE(manager->setOperationDataWithDetails(request())) << c.name;
    EXPECT_EQ(manager->numberOfEngines(), c.engines) << c.name;
  }
}

TEST_F(OperationManagerSetUpTest, TheSecretsReachTheUtilityAsFilesOfTheProfileNeverAsArguments) {
  auto manager = makeManager(0, 0, 0);
  ASSERT_TRUE(manager->setOperationDataWithDetails(request()));
  ASSERT_TRUE(manager->setBackupArguments());
  const auto table = EngineArgumentTable::fromJson(manager->opEngineArguments());
  const std::string passwordFile = argumentFile(table, "MPasswordFileArgument", "--password-file=");
  const std::string keyFile = argumentFile(table, "MPrivateKeyArgument", "--pvt-key=");
  ASSERT_FALSE(passwordFile.empty());
  ASSERT_FALSE(keyFile.empty());
  EXPECT_EQ(TempDir::read(passwordFile), "ENC-PW");
  EXPECT_EQ(TempDir::read(keyFile), "ENC-KEY");
  for (const std::string& file : {passwordFile, keyFile}) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    EXPECT_EQ(std::filesystem::path(folder).parent_path().string() + "/", workFolder()) << file;
    EXPECT_EQ(statOf(file).st_mode & 07777, 0600u) << file;
    EXPECT_EQ(statOf(file).st_uid, profile_.uid) << file;
    EXPECT_EQ(statOf(folder).st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(statOf(folder).st_uid, profile_.uid) << folder;
  }
  for (const auto& value : table.values()) {
    EXPECT_EQ(value.find("ENC-PW"), std::string::npos) << value;
    EXPECT_EQ(value.find("ENC-KEY"), std::string::npos) << value;
  }
  EXPECT_FALSE(table.contains("MProxy"));

  // Every end takes them away, also when the other files are kept.
  writePlist(dir_.file("RetainDetails.plist"),
             platform::PlistValue(platform::PlistDict{{"ShouldRetainCoreOperationFiles", "1"}}));
  manager->completeOperation();
  EXPECT_FALSE(TempDir::exists(passwordFile));
  EXPECT_FALSE(TempDir::exists(std::filesystem::path(passwordFile).parent_path().string()));
  EXPECT_TRUE(TempDir::exists(workFolder()));
}

TEST_F(OperationManagerSetUpTest, AMissingKeyFailsOnlyAnAccountWithAKeyOfItsOwnAndRsyncNeedsTheTunnel) {
  struct Case {
    const char* name;
    int serverType;
    bool defaultKey;
    std::string key;
    bool ssl;
    std::string_view error;  // empty: the table is built
  } cases[] = {
      {"own key, none", 0, false, "", false, VelmorCoreOperationManager::kMissingPrivateKeyError},
      {"default key, none", 0, true, "", false, ""},
      {"rsync without the tunnel", 3, false, "", false, VelmorCoreOperationManager::kTunnelRequiredError},
      {"rsync over the tunnel", 3, false, "", true, ""},
  };
  for (const auto& c : cases) {
    account_.setIsDefaultKeyAccount(c.defaultKey);
    account_.setEncodedPrivKey(c.key);
    account_.setIsSSL(c.ssl);
    auto manager = makeManager(0, 0, c.serverType);
    ASSERT_TRUE(manager->setOperationDataWithDetails(request())) << c.name;
    EXPECT_EQ(manager->setBackupArguments(), c.error.empty()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(model_->operationCurrentState(), Model::kStateFailed) << c.name;
      EXPECT_EQ(manager->errorDataModel().errorDescription(), c.error) << c.name;
      EXPECT_TRUE(manager->opEngineArguments().empty()) << c.name;
      continue;
    }
    const auto table = EngineArgumentTable::fromJson(manager->opEngineArguments());
    if (c.serverType == 0) {
      EXPECT_EQ(TempDir::read(argumentFile(table, "MPrivateKeyArgument", "--pvt-key=")), "") << c.name;
    } else {
      EXPECT_FALSE(table.contains("MPasswordFileArgument")) << c.name;
      EXPECT_FALSE(table.contains("MPrivateKeyArgument")) << c.name;
      ASSERT_TRUE(manager->configureEnginesController());
      const auto environment = manager->enginesController()->getEnvironment();
      EXPECT_EQ(environment.at("RSYNC_PASSWORD"), "plain-pw");
      EXPECT_EQ(environment.at("SHELL"), "/bin/sh");
      EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr);
    }
  }
}

TEST_F(OperationManagerSetUpTest, TheRsyncRateFollowsThePreferenceAlsoWhilePausedAndIsZeroWithoutTheFile) {
  account_.setIsSSL(true);
  struct Case {
    std::int64_t preference;
    std::string rate;
  } cases[] = {{100, "--bwlimit=32765"}, {50, "--bwlimit=16383"}};
  for (const auto& c : cases) {
    writeThrottle(c.preference);
    auto manager = makeManager(0, 0, 3);
    ASSERT_TRUE(manager->setOperationDataWithDetails(request()));
    ASSERT_TRUE(manager->setBackupArguments());
    EXPECT_EQ(EngineArgumentTable::fromJson(manager->opEngineArguments()).value("Mbwlimit"), c.rate);
    ASSERT_TRUE(manager->configureEnginesController());

    manager->pauseOperation();
    EXPECT_EQ(TempDir::read(workFolder() + "DKThrottle"), "-1");
    manager->SetLatestBandwidthThrottleValueForRsync();
    EXPECT_EQ(manager->enginesController()->engineArguments().value("Mbwlimit"), c.rate);

    ASSERT_EQ(::unlink((workFolder() + "DKThrottle").c_str()), 0);
    manager->SetLatestBandwidthThrottleValueForRsync();
    EXPECT_EQ(manager->enginesController()->engineArguments().value("Mbwlimit"), "--bwlimit=0");
  }
}

TEST_F(OperationManagerSetUpTest, ASettingsChangeWhilePausedKeepsThePauseAndResumeWritesTheNewValue) {
  writeThrottle(70);
  auto manager = makeManager(0, 0, 0);
  ASSERT_TRUE(manager->setOperationDataWithDetails(request()));
  manager->pauseOperation();
  EXPECT_EQ(model_->operationCurrentState(), Model::kStatePaused);
  writeThrottle(30);
  manager->resetBandwidthThrottle();
  EXPECT_EQ(TempDir::read(workFolder() + "DKThrottle"), "-1");
  manager->resumeOperation();
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateRunning);
  EXPECT_EQ(TempDir::read(workFolder() + "DKThrottle"), "30");
  writeThrottle(20);
  manager->resetBandwidthThrottle();
  EXPECT_EQ(TempDir::read(workFolder() + "DKThrottle"), "20");

  // A cancelled operation neither pauses nor comes back to life.
  model_->setOperationCurrentState(Model::kStateCancelled);
  manager->pauseOperation();
  manager->resumeOperation();
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateCancelled);
  EXPECT_EQ(TempDir::read(workFolder() + "DKThrottle"), "20");
}

class OperationManagerPreCheckTest : public ManagerFixture {
 protected:
  void SetUp() override {
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mountinfo",
                                       "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                       "30 22 8:17 / " +
                                           dir_.file("media/Disk") +
                                           " rw - ext4 /dev/sdb1 rw\n"
                                           "31 22 8:33 / " +
                                           dir_.file("media/Gone") + " rw - ext4 /dev/sdc1 rw\n");
    options.volumesRoot = dir_.file("media");
    DKUtility::setVolumeMonitorOptionsForTesting(options);
    std::filesystem::create_directories(dir_.file("media/Disk"));
    std::filesystem::create_directories(dir_.file("media/Folder"));
  }
  void TearDown() override { DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt); }
};

TEST_F(OperationManagerPreCheckTest, EnginesStartOnlyWithItemsToBackUpAndAUsableDestination) {
  struct Case {
    const char* name;
    int operationType;
    std::vector<std::string> set;
    std::string drive;
    bool checkFile;
    std::string_view error;  // empty: the operation goes on
  } cases[] = {
      {"online, items", 0, {"/a"}, "", false, ""},
      {"online, no items", 0, {}, "", false, VelmorCoreOperationManager::kEmptyBackupSetError},
      {"local, no items", 1, {}, "media/Disk", true, VelmorCoreOperationManager::kEmptyBackupSetError},
      {"local, usable", 1, {"/a"}, "media/Disk", true, ""},
      {"local, no check file", 1, {"/a"}, "media/Disk", false, VelmorCoreOperationManager::kDestinationError},
      {"local, not a volume", 1, {"/a"}, "media/Folder", true, VelmorCoreOperationManager::kDestinationError},
      {"local, mounted but gone",
       1,
       {"/a"},
       "media/Gone",
       true,
       VelmorCoreOperationManager::kDestinationError},
      {"local, no destination", 1, {"/a"}, "", true, VelmorCoreOperationManager::kDestinationError},
      {"restore, nothing", 2, {}, "", false, ""},
  };
  for (const auto& c : cases) {
    auto manager = makeManager(c.operationType, c.operationType == 1 ? 8 : 2, 0);
    model_->setLocalBackupDrivePath(c.drive.empty() ? "" : dir_.file(c.drive));
    ASSERT_TRUE(manager->setOperationDataWithDetails(request())) << c.name;
    model_->setOperationSet(c.set);
    std::filesystem::remove(profileFile("DestinationDrivePermissionCheck"));
    if (c.checkFile) dir_.write("homes" + profile_.home + "/velmor/jdoe/DestinationDrivePermissionCheck", "");
    EXPECT_EQ(manager->shouldContinueOperation(), c.error.empty()) << c.name;
    if (c.error.empty()) continue;
    EXPECT_EQ(model_->operationCurrentState(), Model::kStateFailed) << c.name;
    EXPECT_EQ(manager->errorDataModel().errorDescription(), c.error) << c.name;
  }
}

// --- Whole operations over fake engine runs ---

using OperationManagerRunTest = ManagerFixture;

// Each run reports every path of its list as transferred.
testsupport::FakeEngineOperation::Script reportEveryPath() {
  testsupport::FakeEngineOperation::Script script;
  script.reports = [](VelmorEngineOperationManagerProtocol& manager,
                      const EngineOperationSettings& settings) {
    std::ifstream in(settings.inputFilePath);
    for (std::string line; std::getline(in, line);) {
      VelmorCoreOperationProgressModel record;
      record.setFilename(line);
      record.setPercentageStr("100");
      record.setFilesize(10);
      EngineDetails details;
      details.engineNumber = settings.engineNumber;
      details.syncFile = false;
      manager.engineDidRecieveProgressForFileData(record, details);
    }
  };
  return script;
}

std::vector<std::string> numberedPaths(int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back("/home/jdoe/file-" + std::to_string(i));
  return paths;
}

TEST_F(OperationManagerRunTest, ABackupRunsEveryListThroughTheEnginesAndEndsCounted) {
  writeBackupSet({"/home/jdoe"});
  factory_->setScript(reportEveryPath());
  factory_->releaseNewRuns(true);
  auto writer = std::make_shared<FixedListWriter>(numberedPaths(2500));
  auto manager = makeManager<FixedListBackupManager>(0, 0, 0, writer);
  manager->startOperationExecutionWithDetails(request());

  ASSERT_EQ(controller_->completions().size(), 1u);
  const auto completion = controller_->completions().front();
  EXPECT_EQ(completion.status, 0);
  EXPECT_FALSE(completion.data.contains("errorData"));
  const auto& stats = completion.data.at("statsData");
  EXPECT_EQ(stats.at("fileCountConsideredForEngine"), 2500);
  EXPECT_EQ(stats.at("fileCountSuccessForEngine"), 2500);
  EXPECT_EQ(stats.at("fileCountFailureForEngine"), 0);
  EXPECT_EQ(stats.at("DidFailureCountMismatchOccur"), false);
  EXPECT_EQ(model_->operationCurrentState(), Model::kStateCompleted);
  EXPECT_EQ(controller_->starts(), 1);

  const auto engines = factory_->engines();
  ASSERT_EQ(engines.size(), 3u);
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const auto& args = engines[i]->settings().arguments;
    EXPECT_EQ(args.at(0), "/opt/velmor-test/storage-utility");
    EXPECT_EQ(args.at(1), "--files-from=" + workFolder() + "File_" + std::to_string(i));
    EXPECT_EQ(args.back(), "jdoe@store.example::home/Laptop");
    EXPECT_EQ(engines[i]->settings().runAsUser, profileName_);
  }
  EXPECT_FALSE(TempDir::exists(workFolder()));
}

TEST_F(OperationManagerRunTest, ACancelDuringTheRunStopsTheEnginesAndEndsCancelled) {
  writeBackupSet({"/home/jdoe"});
  auto writer = std::make_shared<FixedListWriter>(numberedPaths(1500));
  auto manager = makeManager<FixedListBackupManager>(0, 0, 0, writer);
  std::thread run([&] { manager->startOperationExecutionWithDetails(request()); });
  ASSERT_TRUE(factory_->waitForCount(2));
  manager->cancelOperation();
  run.join();

  ASSERT_EQ(controller_->completions().size(), 1u);
  EXPECT_EQ(controller_->completions().front().status, 3);
  EXPECT_FALSE(controller_->completions().front().data.contains("errorData"));
  EXPECT_TRUE(writer->stopped());
  for (const auto& engine : factory_->engines()) EXPECT_TRUE(engine->stopped());
}

TEST_F(OperationManagerRunTest, AStopBeforeThePoolIsSetUpStartsNoEngineAndEndsCancelled) {
  writeBackupSet({"/home/jdoe"});
  auto writer = std::make_shared<FixedListWriter>(numberedPaths(3));
  auto manager = makeManager<FixedListBackupManager>(0, 0, 0, writer);
  manager->cancelOperation();
  manager->startOperationExecutionWithDetails(request());
  ASSERT_EQ(controller_->completions().size(), 1u);
  EXPECT_EQ(controller_->completions().front().status, 3);
  EXPECT_EQ(factory_->count(), 0u);
}

TEST_F(OperationManagerRunTest, AFailureBeforeTheEnginesEndsTheOperationWithItsReason) {
  writeBackupSet({"/home/jdoe"});
  account_.setIsSSL(false);
  auto writer = std::make_shared<FixedListWriter>(numberedPaths(3));
  auto manager = makeManager<FixedListBackupManager>(0, 0, 3, writer);
  manager->startOperationExecutionWithDetails(request());
  ASSERT_EQ(controller_->completions().size(), 1u);
  const auto completion = controller_->completions().front();
  EXPECT_EQ(completion.status, 2);
  EXPECT_EQ(completion.data.at("errorData").at("errorDescription"),
            VelmorCoreOperationManager::kTunnelRequiredError);
  EXPECT_EQ(factory_->count(), 0u);
}

}  // namespace manager_setup_test
}  // namespace velmor::daemon::manager_test
