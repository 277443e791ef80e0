// What the main controllers' tests share: the real coordinator with the daemon's maker of main controllers,
// and around them a recording host whose managers are fakes, logs that record into the host, a manual
// clock, a trusted-device reset and an application check the test sets, account types, and a resource whose
// paths lie in a temporary folder (the profiles' own files under "homes/<home folder>"). The profile is the
// user the tests run as, or a throwaway user a test makes. One fixture per test, on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/engine/MainControllerFactory.h"
#include "daemon/engine/VelmorCoreOperationMainController.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "tests/support/EngineTraceCapture.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/FakeEngineHost.h"
#include "tests/support/FakeOperationManager.h"
#include "tests/support/FakeWakeAlarm.h"
#include "tests/support/RecordingOperationLogs.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::controllertest {

using Json = nlohmann::json;
using Model = VelmorOperationDataModel;
using Ending = testsupport::FakeOperationManager::Ending;
using Protocols = VelmorCoreOperationManagerProtocols;

// The daemon's maker of main controllers, remembering what it made so a test can wait until each
// operation's thread has let its controller go.
class WatchedControllerFactory : public MainControllerFactory {
 public:
  using MainControllerFactory::MainControllerFactory;
  std::shared_ptr<CoreOperationController> makeBackupController(VelmorCoreOperationsCoordinator& c) override {
    return watched(MainControllerFactory::makeBackupController(c));
  }
  std::shared_ptr<CoreOperationController> makeRestoreController(
      VelmorCoreOperationsCoordinator& c) override {
    return watched(MainControllerFactory::makeRestoreController(c));
  }
  bool allGone() const {
    std::lock_guard lock(mutex_);
    return std::all_of(made_.begin(), made_.end(), [](const auto& weak) { return weak.expired(); });
  }

 private:
  std::shared_ptr<CoreOperationController> watched(std::shared_ptr<CoreOperationController> controller) {
    std::lock_guard lock(mutex_);
    made_.push_back(controller);
    return controller;
  }
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<CoreOperationController>> made_;
};

class MainControllerFixture : public ::testing::Test {
 protected:
  MainControllerFixture()
      : resource_(platform::PlistDict{
            {"ApplicationName", "Velmor"},
            {"CurrentJobs", dir_.file("state/CurrentJobs.plist")},
            {"LoginDetailsFilePath", dir_.file("homes%@/.config/velmor/%@/LoginDetails.plist")},
            {"ApplicationUserDefault", dir_.file("homes%@/.config/velmor/Velmor.plist")},
            {"UserStatusForDedup", dir_.file("homes%@/.local/share/velmor/%@/UserStatusForDedup.plist")},
            {"DestinationDrivePath", dir_.file("homes%@/.local/share/velmor/%@/DestinationDrive.plist")},
            {"PermissionDeniedFolderFilePath",
             dir_.file("homes%@/.local/share/velmor/%@/PermissionDeniedFolders.plist")},
            {"PermissionDeniedLocalFolderFilePath",
             dir_.file("homes%@/.local/share/velmor/%@/PermissionDeniedLocalFolders.plist")},
            {"PermissionDeniedNetworkDriveFolderFilePath",
             dir_.file("homes%@/.local/share/velmor/%@/PermissionDeniedNetworkDriveFolders.plist")},
            {"MultiplePCStateFilePath", dir_.file("state/MultiplePCState.plist")},
            {"DeviceInfoPath", dir_.file("state/users/%@/DeviceInfo.plist")},
            {"RootUserFolder", dir_.file("state/users/%@")},
            {"UserDetailsPath", dir_.file("state/users/%@/UserDetails.plist")},
        }) {
    std::filesystem::create_directories(dir_.file("state/users"));
    services_->setTypeOfUser("acct", 0);
    host_.setOperationManagerFactory(managers_);
    const passwd* self = ::getpwuid(::geteuid());
    profile_ = self ? self->pw_name : "";
    // A storage-service account, and the computer's folder name of the account.
    giveLoginDetails(
        platform::PlistDict{{"isZTS", true}, {"Username", "acct"}, {"serverName", "store.example"}});
    writePlist(dir_.file("state/MultiplePCState.plist"),
               platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "Office Mac"}}}});
  }
  ~MainControllerFixture() override {
    // Every operation a test began has ended, and its thread let go, before the fakes it reports to go (a
    // test that stopped early leaves runs waiting).
    for (const auto& manager : managers_->made()) manager->release(Ending{});
    EXPECT_TRUE(waitUntil([this] { return factory_->allGone(); })) << "an operation never ended";
  }

  // --- Arranging ---
  static void writePlist(const std::string& path, const platform::PlistValue& value) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0644)) << path;
  }
  // A profile's own file, named as the resource names it ("%@" the profile's home, then the account).
  std::string profileFile(const std::string& relative, const std::string& account = "acct") const {
    const std::string home = platform::Paths::homeDirectoryForUser(profile_).value_or("");
    std::string path = dir_.file("homes" + home + "/" + relative);
    if (const auto at = path.find("%@"); at != std::string::npos) path.replace(at, 2, account);
    return platform::Paths::standardize(path);
  }
  void giveLoginDetails(const platform::PlistDict& details) {
    writePlist(profileFile(".config/velmor/%@/LoginDetails.plist"), details);
  }
  void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::SecureFile::writeAtomically(path, text)) << path;
  }
  void setUserDefaults(const platform::PlistDict& accountValues) {
    writePlist(profileFile(".config/velmor/Velmor.plist"), platform::PlistDict{{"acct", accountValues}});
  }
  // Makes the throwaway user the profile of later requests (its login details given as before).
  void useProfile(const std::string& name) {
    profile_ = name;
    giveLoginDetails(
        platform::PlistDict{{"isZTS", true}, {"Username", "acct"}, {"serverName", "store.example"}});
  }

  Json request(int type, int detailed, int startType = 0, const Json& operationData = Json::object(),
               int serverType = 0) const {
    Json r = {{"userName", "acct"},
              {"profileName", profile_},
              {"operationType", type},
              {"operationDetailedType", detailed},
              {"operationStartType", startType},
              {"serverType", serverType},
              {"actionType", 0}};
    if (!operationData.empty()) r["operationData"] = operationData;
    return r;
  }

  // --- Acting ---
  // Starts the request as the switch does; the controller the coordinator made, or nullptr.
  std::shared_ptr<VelmorCoreOperationMainController> start(const Json& request) {
    const CoreOperationRequest typed(request);
    coordinator_->startCoreOperationWithDetails(typed, typed.operationStartType());
    return std::dynamic_pointer_cast<VelmorCoreOperationMainController>(
        coordinator_->getOperationControllerForUser("acct", typed.operationType()));
  }
  // Starts the request with runs held, and answers its manager once it runs.
  std::shared_ptr<testsupport::FakeOperationManager> startHeld(
      const Json& request, std::shared_ptr<VelmorCoreOperationMainController>* controller = nullptr) {
    managers_->holdRuns();
    const std::size_t before = managers_->made().size();
    const std::size_t startMessages = sendsOfType(0).size();
    auto made = start(request);
    if (controller) *controller = made;
    auto manager = managers_->waitForStartedManager(before);
    EXPECT_TRUE(manager) << "no manager ran";
    // The start message leaves from a background queue: once it is out, later sends are the test's.
    const int startType = request.value("operationStartType", 0);
    const std::size_t expected = startType == 2 ? 0 : startType == 1 ? 2 : 1;
    EXPECT_TRUE(waitUntil([&] { return sendsOfType(0).size() >= startMessages + expected; }));
    return manager;
  }
  void stop(const Json& request) {
    coordinator_->stopCoreOperationWithDetails(CoreOperationRequest(request));
  }
  void pauseResume(bool pause, const Json& request) {
    coordinator_->pauseResumeCoreOperationWithPauseState(pause, CoreOperationRequest(request), 0);
  }

  // --- Waiting and reading ---
  // Polls until the condition holds, for at most 20 seconds; whether it came to hold.
  static bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 20000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }
  // Waits until `count` operations have ended since the host's record was last cleared, their slots free
  // again.
  bool waitForEnds(std::size_t count = 1) {
    return waitUntil([&] {
      return host_.count("logs:complete") >= count && coordinator_->getAllOperationController().empty();
    });
  }
  // The completion message of the n-th operation to end since the record was last cleared (from 0).
  Json completion(std::size_t n = 0) const {
    const auto all = host_.arguments("logs:complete");
    return n < all.size() ? all[n]["message"] : Json();
  }
  // The clients' messages of a progress type, with where each went ("applications:acct", "monitors").
  std::vector<testsupport::FakeEngineHost::Send> sendsOfType(int progressType) const {
    std::vector<testsupport::FakeEngineHost::Send> found;
    for (const auto& send : host_.sends())
      if (send.message.value("progressType", -1) == progressType) found.push_back(send);
    return found;
  }
  // The host's record of calls, without the ones named in `except`.
  std::vector<std::string> callsWithout(const std::vector<std::string>& except) const {
    std::vector<std::string> calls;
    for (const auto& call : host_.calls())
      if (std::find(except.begin(), except.end(), call) == except.end()) calls.push_back(call);
    return calls;
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  testsupport::EngineTraceCapture trace_;
  testsupport::FakeEngineHost host_;
  std::shared_ptr<testsupport::FakeOperationManagerFactory> managers_ =
      std::make_shared<testsupport::FakeOperationManagerFactory>(
          [this](std::string name, Json details) { host_.note(std::move(name), std::move(details)); });
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::atomic<bool> applicationRunning_{false};
  std::string profile_;
  std::shared_ptr<WatchedControllerFactory> factory_ =
      std::make_shared<WatchedControllerFactory>(MainControllerServices{
          clock_,
          [this](EngineHost*) { return std::make_shared<testsupport::RecordingOperationLogs>(host_); },
          [this](std::string_view user, const Json& value) {
            host_.note("trustReset", {{"user", user}, {"value", value}});
            return true;
          },
          [this](std::string_view) { return applicationRunning_.load(); }});
  std::shared_ptr<VelmorCoreOperationsCoordinator> coordinator_ =
      std::make_shared<VelmorCoreOperationsCoordinator>(&host_, factory_, clock_,
                                                        std::make_shared<testsupport::FakeWakeAlarm>());
};

}  // namespace velmor::daemon::controllertest
