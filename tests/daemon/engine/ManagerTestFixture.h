// What the operation manager's tests share: a resource whose paths live in a temporary folder, a profile
// (another user when the tests run as root), an account record, a host with fake engine runs, and a main
// controller that records every call.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "daemon/engine/VelmorCoreOperationManager.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/FakeEngineOperation.h"
#include "tests/support/FixedListWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::manager_test {

// Stands in for the main controller and keeps what a manager reports. Each callback and each
// reader takes the same mutex, so a test may read while an operation's thread still reports.
// Readers return copies, so a result held by a test doesn't change as later calls arrive.
class RecordingController final : public VelmorCoreOperationManagerProtocols {
 public:
  // Stays an aggregate with the status first: operationDidCompleteWithStatus fills it by position.
  struct Completion {
    int status;
    nlohmann::json data;
  };

  void operationDidStart() override {
    std::lock_guard lock(mutex_);
    ++starts_;
  }
  void operationDidReceiveSuccessFileData(const nlohmann::json& progress) override {
    std::lock_guard lock(mutex_);
    progress_.push_back(progress);
  }
  void operationDidReceiveErrorFileData(const VelmorOperationErrorDataModel& error) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
  }
  void operationDidStartRetry() override {
    std::lock_guard lock(mutex_);
    ++retries_;
  }
  void operationDidCompleteWithStatus(int status, const nlohmann::json& data) override {
    std::lock_guard lock(mutex_);
    completions_.push_back({status, data});
    // Only a completion wakes a waiter. A test that waits for a start, progress, error or retry
    // has to poll the matching reader.
    changed_.notify_all();
  }

  std::vector<nlohmann::json> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<VelmorOperationErrorDataModel> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  int retries() const {
    std::lock_guard lock(mutex_);
    return retries_;
  }
  int starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<Completion> completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  // Answers false when the timeout passes with no completion. The condition is tested before
  // sleeping, so a completion recorded earlier isn't missed. Completions are never cleared: after
  // a first one this returns at once, so it can't be used to wait for a second.
  bool waitForCompletion(std::chrono::seconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !completions_.empty(); });
  }

 private:
  // Mutable, as is the condition variable, because the const readers lock and wait on them.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int starts_ = 0;
  int retries_ = 0;
  std::vector<nlohmann::json> progress_;
  std::vector<VelmorOperationErrorDataModel> errors_;
  std::vector<Completion> completions_;
};

// The host a manager asks about other operations and for its engine runs. Both answers come from
// the test: the type set in runningBackupType and the factory passed in.
class TestHost final : public OperationManagerHost {
 public:
  explicit TestHost(std::shared_ptr<EngineOperationFactory> factory) : factory_(std::move(factory)) {}
  // The account is ignored: with runningBackupType at 5, type 5 counts as running for whichever
  // account is named, and type 4 doesn't.
  bool isOperationRunning(std::string_view, int operationType) override {
    return operationType == runningBackupType;
  }
  std::shared_ptr<EngineOperationFactory> engineOperationFactory() override { return factory_; }
  void notAvailable(std::string_view subsystem) override {
    std::lock_guard lock(mutex_);
    // A set, so a subsystem reported twice appears once; the number of reports is not kept.
    missing_.emplace(subsystem);
  }
  std::set<std::string> missing() const {
    std::lock_guard lock(mutex_);
    return missing_;
  }

  // The type of the backup that runs for the account (-1: none).
  int runningBackupType = -1;

 private:
  std::shared_ptr<EngineOperationFactory> factory_;
  mutable std::mutex mutex_;
  std::set<std::string> missing_;
};

// Each test gets its own folder, account, host and controller. A test writes the settings it
// needs, builds a manager with makeManager, then reads the outcome from controller_, host_ and
// factory_.
class ManagerFixture : public ::testing::Test {
 protected:
  static std::string currentProfileName() {
    // Root is swapped for another user, so a run as root still works on a profile that isn't
    // root's.
    if (::geteuid() == 0) return "nobody";
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
  }

  // In the "homes%@" paths the first placeholder takes the profile's home, which brings its own
  // leading slash, and the second takes the account. profileFile builds the same paths by hand, so
  // a change to one needs the other.
  ManagerFixture()
      : profileName_(currentProfileName()),
        profile_(*OperationProfile::forName(profileName_)),
        resource_(platform::PlistDict{
            {"UserFolder", dir_.file("homes%@/velmor/%@")},
            {"ApplicationUserDefault", dir_.file("homes%@/Velmor.plist")},
            {"BackupsetPath", dir_.file("homes%@/velmor/%@/BackupSet.plist")},
            {"LocalBackupsetPath", dir_.file("homes%@/velmor/%@/LocalBackupSet.plist")},
            {"NetworkBackupsetPath", dir_.file("homes%@/velmor/%@/NetworkBackupSet.plist")},
            {"DestinationDrivePermissionCheck",
             dir_.file("homes%@/velmor/%@/DestinationDrivePermissionCheck")},
            {"PermissionDeniedFolderFilePath", dir_.file("homes%@/velmor/%@/PermissionDenied.plist")},
            {"PermissionDeniedLocalFolderFilePath",
             dir_.file("homes%@/velmor/%@/PermissionDeniedLocal.plist")},
            {"PermissionDeniedNetworkDriveFolderFilePath",
             dir_.file("homes%@/velmor/%@/PermissionDeniedNet.plist")},
            {"ProxySetting", dir_.file("ProxySettings.plist")},
            {"RootUserFolder", dir_.file("root/%@")},
            {"EncKeyPath", dir_.file("root/%@/EncKey")},
            {"DeamonPreferencePath", dir_.file("DaemonPreferences.plist")},
            {"SystemIdleStateFilePath", dir_.file("SystemIdle")},
            {"InteractiveTraceFilePath", dir_.file("trace.log")},
            {"RetainDetailsFile", dir_.file("RetainDetails.plist")},
            {"ExecuterPathZTS", "/opt/velmor-test/storage-utility"},
            {"ExecuterPathDedupZTS", "/opt/velmor-test/dedup-utility"},
            {"ExecuterPath", "/opt/velmor-test/rsync-utility"},
        }) {
    account_.setUserName("jdoe");
    // Differs from the user name in case only, so a test can tell which of the two was used.
    account_.setLoggedUserName("JDoe");
    account_.setPassword("plain-pw");
    account_.setEncodedPwd("ENC-PW");
    account_.setEncodedPrivKey("ENC-KEY");
    account_.setZTSServerIP("store.example");
    account_.setPort("--port=443");
    account_.setMpcName("Laptop");
    account_.setDeviceID("dev-7");
    services_->setTypeOfUser("jdoe", 0);
  }

  // Paths of the profile's files as the resource forms them.
  std::string profileFile(const std::string& name) const {
    // For home "/home/ann" and "BackupSet.plist" this gives
    // "homes/home/ann/velmor/jdoe/BackupSet.plist" inside the temporary folder.
    return dir_.file("homes" + profile_.home + "/velmor/jdoe/" + name);
  }
  // Ends in a slash, so a file name can be appended directly.
  std::string workFolder(const std::string& kind = "Backup") const {
    return profileFile("Operation/" + kind + "/");
  }
  void writePlist(const std::string& path, const platform::PlistValue& value) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value));
  }
  // An empty list still writes a file, holding an empty array, which differs from having no file.
  // For the local and network sets pass "LocalBackupSet.plist" or "NetworkBackupSet.plist", the
  // names the resource uses.
  void writeBackupSet(const std::vector<std::string>& paths,
                      const std::string& file = "BackupSet.plist") const {
    platform::PlistArray array;
    for (const auto& p : paths) array.emplace_back(p);
    writePlist(profileFile(file), platform::PlistValue(array));
  }
  void writeThrottle(std::int64_t value) const {
    // Replaces the whole preferences file, so this key is then the only one in it.
    writePlist(dir_.file("DaemonPreferences.plist"),
               platform::PlistValue(platform::PlistDict{{"BandwidthThrottleKey", value}}));
  }

  CoreOperationRequest request() const {
    CoreOperationRequest r;
    r.set("profileName", profileName_);
    r.set("userName", "jdoe");
    return r;
  }

  // A manager of the given kind, filled as a main controller fills it.
  template <typename Manager = VelmorCoreOperationManager, typename... Args>
  std::shared_ptr<Manager> makeManager(int operationType, int detailedType, int serverType, Args&&... args) {
    // A new model per call: model_ afterwards refers to the latest manager's model, while
    // controller_ and host_ are shared and gather the calls of every manager made in the test.
    model_ = std::make_shared<VelmorOperationDataModel>();
    model_->setOperationType(operationType);
    model_->setOperationDetailedType(detailedType);
    model_->setServerType(serverType);
    model_->setOperationNameForTrace(
        VelmorOperationDataModel::traceNameForOperationType(operationType).value_or("Operation"));
    // The same name as the account's setMpcName value; keep the two alike.
    model_->setDestinationForEngine("Laptop");
    // Extra arguments go ahead of the host and timings, so a Manager type with its own parameters
    // must take them first.
    auto manager = std::make_shared<Manager>(std::forward<Args>(args)..., host_, timings());
    manager->setControllerDelegate(controller_);
    manager->setUserObject(account_);
    manager->setProfile(profileName_);
    manager->setOperationData(model_);
    return manager;
  }

  static EngineTimings timings() {
    EngineTimings t;
    // No pause between retries, so retry tests don't spend time waiting; the other timings keep
    // their defaults.
    t.retryWait = std::chrono::milliseconds(0);
    return t;
  }

  // Declared first because resource_ is built from its paths; being destroyed in reverse order,
  // the folder also outlasts the members below. Likewise profileName_ must precede profile_, and
  // factory_ must precede host_.
  testsupport::TempDir dir_;
  const std::string profileName_;
  const OperationProfile profile_;
  testsupport::TestResource resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  VelmorUserData account_;
  std::shared_ptr<testsupport::FakeEngineFactory> factory_ =
      std::make_shared<testsupport::FakeEngineFactory>();
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>(factory_);
  std::shared_ptr<RecordingController> controller_ = std::make_shared<RecordingController>();
  // Null until makeManager is called.
  std::shared_ptr<VelmorOperationDataModel> model_;
};

}  // namespace velmor::daemon::manager_test
