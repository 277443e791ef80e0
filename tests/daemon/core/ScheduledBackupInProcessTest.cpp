// The watcher inside the daemon's own objects: its tick on a manual clock, the daemon controller's
// core-operation switch and coordinator, the real backup route and the storage-utility stand-in. Moving the
// clock past a daily item's time runs one scheduled backup to its end, and the item then waits at status 0
// a day later. The profile is a throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "daemon/scheduler/VelmorSchedulerController.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/FakePowerActions.h"
#include "tests/support/FakeWakeAlarm.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

class ScheduledBackupInProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the backup route works as root; run the tests as root";
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
    const std::string make = "bash '" + testsupport::env("VELMOR_TEST_SOURCE_DIR") +
                             "/scripts/make-resource' '" + dir_.path() + "' > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string resource = dir_.file("bundle/Localizable.plist");
    auto values = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(values);
    (*values)["ExecuterPathZTS"] = testsupport::StandInUtility::program();
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, platform::PlistValue(*values), 0644));
    writeRootFile("etc/velmor/settings.plist", platform::PlistDict{{"AllowPowerActions", false},
                                                                   {"BackupSetWalkFolderPause", "0"},
                                                                   {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    ::setenv("VELMOR_BUNDLE_DIR", dir_.file("bundle").c_str(), 1);
    ::setenv("VELMOR_CONSOLE_USER", profile_->name().c_str(), 1);
    platform::Bundle::main().reloadForTesting();
    Settings::shared().reloadForTesting();
    standIn_.shareWith(profile_->uid(), profile_->gid());

    ownedPlist(
        ".config/velmor/acct/LoginDetails.plist",
        platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".local/share/velmor/acct/BackupSet.plist",
               platform::PlistValue(platform::PlistArray{home("tree")}));
    for (const auto& [name, text] : tree_) ownedFile("tree/" + name, text);
  }
  void TearDown() override {
    if (controller_) {
      // The watcher stops first; nothing calls into the controller afterwards.
      controller_->installScheduler(nullptr);
      VelmorCoreOperationsCoordinator::sharedCoordinator().setDaemonController(nullptr);
    }
    loop_.stop();
    if (loopThread_.joinable()) loopThread_.join();
    ::unsetenv("VELMOR_BUNDLE_DIR");
    ::unsetenv("VELMOR_CONSOLE_USER");
    platform::Bundle::main().reloadForTesting();
    Settings::shared().reloadForTesting();
  }

  std::string home(const std::string& rest) const { return profile_->home() + "/" + rest; }
  void writeRootFile(const std::string& name, const platform::PlistDict& values) {
    const std::string path = dir_.file(name);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0644));
  }
  void own(const std::string& path) const {
    for (fs::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0) << p;
  }
  void ownedFile(const std::string& rest, const std::string& text) const {
    const std::string path = home(rest);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    own(path);
  }
  void ownedPlist(const std::string& rest, const platform::PlistValue& value) const {
    const std::string path = home(rest);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0600));
    own(path);
  }

  TempDir dir_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  testsupport::StandInUtility standIn_;
  const std::map<std::string, std::string> tree_ = {{"a.txt", "alpha"}, {"sub/b.txt", "bravo"}};
  platform::RunLoop loop_;
  std::thread loopThread_;
  std::shared_ptr<VelmorDaemonController> controller_;
};

TEST_F(ScheduledBackupInProcessTest, MovingTheClockPastADailyItemRunsOneScheduledBackupToItsEnd) {
  loop_.bindMainQueue();
  loopThread_ = std::thread([this] { loop_.run(); });
  controller_ = std::make_shared<VelmorDaemonController>(loop_, UserDS::userDsObject());
  UserDS::installAsDaemonServices(controller_);
  controller_->loadAppFilePath();
  VelmorCoreOperationsCoordinator::sharedCoordinator().setDaemonController(controller_.get());

  auto clock = std::make_shared<platform::ManualClock>();
  VelmorSchedulerController::Options options;
  options.clock = clock;
  options.wakeAlarm = std::make_shared<testsupport::FakeWakeAlarm>();
  options.powerActions = std::make_shared<testsupport::FakePowerActions>();
  options.tickInterval = 30s;
  auto scheduler = std::make_unique<VelmorSchedulerController>(options);
  VelmorSchedulerController* watcher = scheduler.get();
  controller_->installScheduler(std::move(scheduler));

  const auto at = std::chrono::floor<std::chrono::seconds>(clock->systemNow()) + 10min;
  VelmorScheduleItem item(at);
  item.setVelmorUserName("acct");
  item.setUsername("acct: " + profile_->name());
  item.setProfileName(profile_->name());
  item.setProcessReferenceFile(home("ref"));
  const std::string archive = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  ASSERT_TRUE(ScheduleArchive::write(archive, {ScheduleArchive::Entry::of(item)}));
  watcher->inititalizeScheduler();
  watcher->startScheduleWatching();

  // The watcher's timer is on the clock before the clock moves.
  for (int i = 0; i < 400 && clock->pendingCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(clock->pendingCount(), 0u);
  clock->advance(10min + 30s);

  std::optional<VelmorScheduleItem> after;
  for (int i = 0; i < 2400 && !after; ++i) {
    std::this_thread::sleep_for(25ms);
    const auto entries = ScheduleArchive::read(archive);
    const auto items = entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
    if (items.size() == 1 && items[0].status() == VelmorScheduleItem::kScheduled &&
        items[0].scheduleTime() > at && !watcher->isAnyScheduleOperationInProgress())
      after = items[0];
  }
  ASSERT_TRUE(after) << "the item did not move on";
  EXPECT_GE(after->scheduleTime() - at, 23h);
  EXPECT_LE(after->scheduleTime() - at, 25h);
  std::map<std::string, std::string> stored;
  const std::string marker = home("tree/");
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/acct", error)) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && path.find(marker) != std::string::npos)
      stored[path.substr(path.find(marker) + marker.size())] = TempDir::read(path);
  }
  EXPECT_EQ(stored, tree_);
}

}  // namespace
}  // namespace velmor::daemon
