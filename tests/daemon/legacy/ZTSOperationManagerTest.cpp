// The older storage-service manager's set-up and control files: the dedup flag from the set-up order, the
// destination's leading "/", the utility's key per account type, the bandwidth value and its key from the
// daemon's preferences and the idle state, pause and resume, the estimate, ejected volumes, and the work
// folder (the profile's, 0700) with its cancel values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/PropertyList.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;

class ZTSOperationManagerTest : public ZTSEngineTestFixture {
 protected:
  void writePreferences(const platform::PlistDict& prefs) const {
    writePlist(dir_.file("state/DaemonPreferences.plist"), prefs);
  }
  std::string cancelValue(ZTSOperationManager& m) const { return readFile(m.workFolder() + "intCancel"); }
};

TEST_F(ZTSOperationManagerTest, SetUpOrderDestinationAndExecutableKeys) {
  ZTSOperationManager early(nullptr, queue_);
  early.setUserobject(account());
  early.setUserType(1);
  EXPECT_FALSE(early.isDedupServer()) << "the type must come before the account";
  ZTSOperationManager inOrder(nullptr, queue_);
  inOrder.setUserType(2);
  inOrder.setUserobject(account());
  EXPECT_TRUE(inOrder.isDedupServer());

  inOrder.setDestinationPath("x");
  EXPECT_EQ(inOrder.DestinationPath(), "/x");
  inOrder.setDestinationPath("/y/z");
  EXPECT_EQ(inOrder.DestinationPath(), "/y/z");

  EXPECT_EQ(ZTSOperationManager::executableKeyForUserType(0), "ExecuterPathZTS");
  EXPECT_EQ(ZTSOperationManager::executableKeyForUserType(1), "ExecuterPathDedupZTS");
  EXPECT_EQ(ZTSOperationManager::executableKeyForUserType(2), "ExecuterPathDedupZTS");
  EXPECT_EQ(ZTSOperationManager::executableKeyForUserType(3), "ExecuterPath");
}

TEST_F(ZTSOperationManagerTest, ThrottleKeyAndValueFollowTheSettingsAndTheIdleState) {
  struct Case {
    bool enable;
    bool idle;
    bool perAccount;
    std::string key;
    std::string value;
  };
  const std::vector<Case> cases = {
      {false, false, false, "BandwidthThrottleKey", "40"},
      {false, true, false, "BandwidthThrottleKey", "40"},
      {true, false, false, "BandwidthThrottleAutoPauseKey", "0"},
      {true, true, false, "BandwidthThrottleForIdleKey", "70"},
      {true, true, true, "BandwidthThrottleForIdleKey", "15"},
      {false, false, true, "BandwidthThrottleKey", "100"},
  };
  for (const auto& c : cases) {
    const platform::PlistDict values = {{"EnableBandwidthThrottleKey", c.enable},
                                        {"BandwidthThrottleKey", std::int64_t{40}},
                                        {"BandwidthThrottleAutoPauseKey", std::int64_t{0}},
                                        {"BandwidthThrottleForIdleKey", std::int64_t{70}}};
    if (c.perAccount) {
      // The account's own dictionary wins; it has no plain value, so that one is full speed.
      writePreferences({{"Acct", platform::PlistDict{{"EnableBandwidthThrottleKey", c.enable},
                                                     {"BandwidthThrottleForIdleKey", std::int64_t{15}}}},
                        {"BandwidthThrottleKey", std::int64_t{40}}});
    } else {
      writePreferences(values);
    }
    if (c.idle)
      std::ofstream(dir_.file("state/idle")) << "";
    else
      fs::remove(dir_.file("state/idle"));
    auto manager = makeManager();
    manager->initBandwidthThrottle();
    EXPECT_EQ(manager->getCurrentBandwidthThrottleValeKey(), c.key) << c.enable << c.idle << c.perAccount;
    EXPECT_EQ(manager->bandWidthThrottleValue(), c.value) << c.enable << c.idle << c.perAccount;
  }
}

TEST_F(ZTSOperationManagerTest, PauseTwiceThenResumeWritesMinusOneUntilTheNextTick) {
  writePreferences({{"BandwidthThrottleKey", std::int64_t{60}}});
  auto manager = makeManager();
  manager->initBandwidthThrottle();
  manager->pause(true);
  EXPECT_EQ(manager->bandWidthThrottleValue(), "-1");
  manager->setBandwidthThrottle();
  EXPECT_EQ(manager->bandWidthThrottleValue(), "-1") << "a tick while paused changes nothing";
  manager->pause(true);
  manager->pause(false);
  EXPECT_EQ(manager->bandWidthThrottleValue(), "-1") << "the second pause kept -1 as the value to go back to";
  manager->setBandwidthThrottle();
  EXPECT_EQ(manager->bandWidthThrottleValue(), "60");
}

TEST_F(ZTSOperationManagerTest, ARunningBackupPicksUpAChangedSettingEverySecond) {
  writePreferences({{"BandwidthThrottleKey", std::int64_t{60}}});
  auto clock = std::make_shared<platform::ManualClock>();
  auto manager = makeManager(clock);
  manager->initBandwidthThrottle();
  // A file to back up: the engine's end waits for the clock, so the run outlasts the first tick.
  makeFile("tick/a.txt", "a");
  manager->setFileFolderSetForOperation({dir_.file("tree/tick")});
  manager->startBackup();
  writePreferences({{"BandwidthThrottleKey", std::int64_t{30}}});
  queue_->sync([&] { clock->advance(std::chrono::seconds(1)); });
  queue_->sync([] {});
  EXPECT_EQ(manager->bandWidthThrottleValue(), "30");
  for (int i = 0; i < 200 && controller_->outcomes().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue_->sync([&] { clock->advance(std::chrono::seconds(1)); });
  }
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(5)));
  queue_->sync([] {});
  // The outcome dropped the tick with every other delayed call.
  writePreferences({{"BandwidthThrottleKey", std::int64_t{10}}});
  queue_->sync([&] { clock->advance(std::chrono::seconds(5)); });
  queue_->sync([] {});
  EXPECT_EQ(manager->bandWidthThrottleValue(), "30");
}

TEST_F(ZTSOperationManagerTest, EstimateIsAsComputed) {
  EXPECT_EQ(ZTSOperationManager::calculateEstimatedTime(0, 100, 30), 5);
  EXPECT_EQ(ZTSOperationManager::calculateEstimatedTime(100, 0, 30), 5);
  EXPECT_EQ(ZTSOperationManager::calculateEstimatedTime(500, 10, 1000), 50000) << "no random value above 12 hours";
  EXPECT_EQ(ZTSOperationManager::calculateEstimatedTime(3, 2, 1), 1);
}

TEST_F(ZTSOperationManagerTest, EjectedVolumesUnderTheVolumesRoot) {
  const std::string volumes = dir_.file("volumes");
  fs::create_directories(volumes + "/Present");
  addResourceValues({{"VolumesRoot", volumes}});
  auto manager = makeManager();
  manager->backupsetFileFolderDoesNotExistDuringEnumeration(volumes + "/Gone/docs/a.txt");
  manager->backupsetFileFolderDoesNotExistDuringEnumeration("/home/someone/missing.txt");
  // A folder that is no mount of its own is no mounted volume either.
  manager->backupsetFileFolderDoesNotExistDuringEnumeration(volumes + "/Present/x");
  EXPECT_EQ(manager->ejectedVolumeSetForInteractiveBackup(),
            (std::set<std::string>{volumes + "/Gone", volumes + "/Present"}));
  manager->setFileFolderSetForOperation({volumes + "/Disk/photos", volumes + "/USB2/music"});
  manager->volumeUnmountedDuringBackup(volumes + "/Other");
  // A volume whose name only begins another's holds none of the set.
  manager->volumeUnmountedDuringBackup(volumes + "/USB");
  manager->volumeUnmountedDuringBackup(volumes + "/Disk/");
  EXPECT_EQ(manager->ejectedVolumeSetForInteractiveBackup().count(volumes + "/Disk"), 1u);
  EXPECT_EQ(manager->ejectedVolumeSetForInteractiveBackup().count(volumes + "/Other"), 0u);
  EXPECT_EQ(manager->ejectedVolumeSetForInteractiveBackup().count(volumes + "/USB"), 0u);
}

TEST_F(ZTSOperationManagerTest, WorkFolderIsTheProfilesWithItsCancelValues) {
  auto manager = makeManager();
  const std::string folder = manager->workFolder();
  EXPECT_EQ(folder, userFolder() + "/Operation/Backup/");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, profile_.uid);
  EXPECT_EQ(cancelValue(*manager), "0");
  manager->startRSyncOperation();
  EXPECT_EQ(cancelValue(*manager), "1");
  manager->setCancel(true);
  EXPECT_EQ(cancelValue(*manager), "3");
}

TEST_F(ZTSOperationManagerTest, LinkAtTheBandwidthFileIsReplacedAndItsTargetKept) {
  auto manager = makeManager();
  const std::string target = dir_.file("elsewhere.txt");
  std::ofstream(target) << "keep";
  const std::string file = manager->workFolder() + "DKThrottle";
  fs::remove(file);
  fs::create_symlink(target, file);
  manager->setBandwidthThrottleValue("25");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(readFile(file), "25");
  EXPECT_EQ(readFile(target), "keep");
}

// A manager let go as soon as its file list is complete: the run's end, handed to the main loop just then,
// never runs on the manager that went (it did, and the daemon could crash).
TEST_F(ZTSOperationManagerTest, AManagerLetGoWhileItsEndIsQueuedEndsNothing) {
  makeFile("gone/a.txt", "a");
  struct ListEnd : testsupport::FakeLegacyController {
    void operationDidFinishFileListGeneration(std::int64_t bytes) override {
      FakeLegacyController::operationDidFinishFileListGeneration(bytes);
      // The main loop is held, so what the run hands it next waits behind this.
      queue->async([this] { release.wait(); });
      listDone.set_value();
    }
    std::shared_ptr<platform::DispatchQueue> queue;
    std::shared_future<void> release;
    std::promise<void> listDone;
  };
  auto end = std::make_shared<ListEnd>();
  std::promise<void> release;
  end->queue = queue_;
  end->release = release.get_future().share();
  controller_ = end;
  auto manager = makeManager();
  // No engine can start: the run would end at once with the failed list.
  manager->setExecutorPath(dir_.file("no-utility"));
  manager->setFileFolderSetForOperation({dir_.file("tree/gone")});
  manager->startBackup();
  end->listDone.get_future().wait();
  manager.reset();
  release.set_value();
  queue_->sync([] {});
  EXPECT_TRUE(end->outcomes().empty()) << end->outcomes().front().name;
}

}  // namespace
}  // namespace velmor::daemon::legacytest
