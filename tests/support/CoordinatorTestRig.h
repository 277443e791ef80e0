// A coordinator for one test, with everything around it faked: a resource whose CurrentJobs file, login
// details and preferences files lie in a temporary folder, account types the test sets, a recording host,
// a factory of fake controllers, a manual clock, a fake wake alarm, the engine's trace kept, and a run loop
// on the test's thread bound as the main queue. The profile is the user the test runs as, a real local user;
// the accounts "acct" and "acct2" have its login details and are storage-service accounts (type 0).
// Header-only: only test programs that link the engine include it. One rig at a time, on the test's thread.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "tests/support/EngineTraceCapture.h"
#include "tests/support/FakeCoreOperationController.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/FakeEngineHost.h"
#include "tests/support/FakeWakeAlarm.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace testsupport {

class CoordinatorTestRig {
 public:
  using Request = velmor::daemon::CoreOperationRequest;
  using Coordinator = velmor::daemon::VelmorCoreOperationsCoordinator;

  CoordinatorTestRig() {
    loop_.bindMainQueue();
    std::filesystem::create_directories(dir_.file("var/lib/velmor"));
    for (const char* account : {"acct", "acct2"}) {
      services_->setTypeOfUser(account, 0);
      giveLoginDetails(account);
    }
  }

  // The user the test runs as.
  static std::string currentUser() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "";
  }
  // A second local user whose login details the rig can give (root may write files it owns for anyone's
  // profile, and root-owned details count); nullopt when the test does not run as root.
  static std::optional<std::string> otherProfile() {
    if (::geteuid() != 0 || !platform::Paths::idsForUser("nobody")) return std::nullopt;
    return std::string("nobody");
  }
  const std::string& profile() const { return profile_; }

  // The profile's login details for the account.
  std::string loginDetailsPath(const std::string& account, const std::string& profile) const {
    return velmor::daemon::OperationAdmission::loginDetailsPath(
        platform::Paths::homeDirectoryForUser(profile).value_or(""), account);
  }
  void giveLoginDetails(const std::string& account, std::optional<std::string> profile = std::nullopt) {
    const std::string path = loginDetailsPath(account, profile.value_or(profile_));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    platform::PropertyList::writeFile(path, platform::PlistDict{{"Username", account}}, 0600);
  }
  // Sets one account's settings in the profile's preferences file.
  void setUserDefaults(const std::string& profile, const std::string& account,
                       const platform::PlistDict& values) {
    const std::string path = platform::Paths::standardize(
        dir_.file("homes") + platform::Paths::homeDirectoryForUser(profile).value_or("") + "/Velmor.plist");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    platform::PlistDict defaults =
        platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{});
    defaults[account] = values;
    platform::PropertyList::writeFile(path, defaults, 0600);
  }

  Request request(std::int64_t type, std::int64_t detailed, std::int64_t startType = 0,
                  const std::string& account = "acct",
                  std::optional<std::string> profile = std::nullopt) const {
    return Request(nlohmann::json{{"userName", account},
                                  {"profileName", profile.value_or(profile_)},
                                  {"operationType", type},
                                  {"operationDetailedType", detailed},
                                  {"operationStartType", startType},
                                  {"serverType", 0},
                                  {"actionType", 0}});
  }
  // Starts the request as the switch does; the controller made for it, or nullptr when none was.
  std::shared_ptr<FakeCoreOperationController> start(const Request& request) {
    const std::size_t before = factory_->made().size();
    coordinator_->startCoreOperationWithDetails(request, request.operationStartType());
    return factory_->made().size() > before ? factory_->last() : nullptr;
  }
  // Runs what the main queue holds.
  void runMainQueue() {
    loop_.perform([this] { loop_.stop(); });
    loop_.run();
  }

  std::string jobsPath() const { return dir_.file("var/lib/velmor/CurrentJobs.plist"); }
  platform::PlistDict jobs() const { return velmor::daemon::CurrentJobsFile(jobsPath()).read(); }
  bool jobsFileExists() const { return TempDir::exists(jobsPath()); }

  Coordinator& coordinator() { return *coordinator_; }
  FakeEngineHost& host() { return host_; }
  FakeControllerFactory& factory() { return *factory_; }
  FakeDaemonServices& services() { return *services_; }
  platform::ManualClock& clock() { return *clock_; }
  FakeWakeAlarm& alarm() { return *alarm_; }
  EngineTraceCapture& trace() { return trace_; }
  const TempDir& dir() const { return dir_; }

 private:
  static platform::PlistDict resourceValues(const TempDir& dir) {
    return {{"CurrentJobs", dir.file("var/lib/velmor/CurrentJobs.plist")},
            {"LoginDetailsFilePath", dir.file("homes%@/%@/LoginDetails.plist")},
            {"ApplicationUserDefault", dir.file("homes%@/Velmor.plist")}};
  }

  TempDir dir_;
  TestResource resource_{resourceValues(dir_)};
  FakeDaemonServices::Scoped services_;
  EngineTraceCapture trace_;
  platform::RunLoop loop_;
  std::string profile_ = currentUser();
  FakeEngineHost host_;
  std::shared_ptr<FakeControllerFactory> factory_ = std::make_shared<FakeControllerFactory>();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<FakeWakeAlarm> alarm_ = std::make_shared<FakeWakeAlarm>();
  std::shared_ptr<Coordinator> coordinator_ = std::make_shared<Coordinator>(&host_, factory_, clock_, alarm_);
};

}  // namespace testsupport
