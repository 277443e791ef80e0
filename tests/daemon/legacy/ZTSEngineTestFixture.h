// An older storage-service engine manager set up the way an online-backup controller sets it up, in one
// temporary folder: the profile's user folder, the stand-in as the utility, a recording controller and a
// serial queue standing for the main loop.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/DispatchQueue.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/FakeLegacyController.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::legacytest {

// A controller that also keeps every progress record the run sends it.
class RecordingDataController : public testsupport::FakeLegacyController {
 public:
  void operationDidReceiveData(const nlohmann::json& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
  std::vector<nlohmann::json> recorded() {
    std::lock_guard lock(mutex);
    return records;
  }
  std::mutex mutex;
  std::vector<nlohmann::json> records;
};

class ZTSEngineTestFixture : public LegacyFixture {
 protected:
  ZTSEngineTestFixture() { standIn_.setScript(""); }

  static ClientUser account() {
    ClientUser user;
    user.setUserName("Acct");
    user.setZTSServerIP("127.0.0.1");
    user.setPort("--port=443");
    user.setEncodedPwd("secret-pw");
    user.setEncodedPvtKey("secret-key");
    return user;
  }
  std::string userFolder() const { return homeFile(".local/share/velmor/acct"); }

  // The online controller's set-up calls, in their order (a restore's: into the restore location).
  std::shared_ptr<ZTSOperationManager> makeManager(std::shared_ptr<platform::Clock> clock = nullptr,
                                                   std::optional<std::string> restoreLocation = std::nullopt) {
    auto manager = std::make_shared<ZTSOperationManager>(clock, queue_);
    manager->setUserType(0);
    manager->setUserobject(account());
    manager->setProfile(profile_);
    manager->setDelegate(controller_);
    manager->setRelativeOperation(true);
    manager->setApplicationSupportFolder(userFolder());
    manager->setBackupSourceFolder(restoreLocation.value_or("/"));
    manager->setDestinationPath(restoreLocation ? "/" : "TestMac");
    manager->setForOB(!restoreLocation);
    manager->setRestore(restoreLocation.has_value());
    manager->setThrottleSources(dir_.file("state/DaemonPreferences.plist"), dir_.file("state/idle"));
    manager->deleteTempFilePaths();
    EXPECT_TRUE(manager->createTempFilePaths());
    manager->setCancel(false);
    manager->setProxyObjectWithSettingsFile(dir_.file("state/ProxySettings.plist"));
    manager->setExecutorPath(testsupport::StandInUtility::program());
    manager->setDedupEnumerationOn(false);
    manager->setWriterPause(std::chrono::milliseconds(0));
    return manager;
  }
  std::string makeFile(const std::string& relative, const std::string& bytes) const {
    const std::string path = dir_.file("tree/" + relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::StandInUtility standIn_;
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.legacy.main");
  std::shared_ptr<testsupport::FakeLegacyController> controller_ = std::make_shared<testsupport::FakeLegacyController>();
};

}  // namespace velmor::daemon::legacytest
