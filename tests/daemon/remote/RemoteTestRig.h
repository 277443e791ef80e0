// The set-up of the remote-management suites: a resource, profiles whose homes lie in a temporary folder,
// the console and account-service stand-ins trusted and pinned, a manual clock, a runner whose tasks can be
// waited for, records that log what they were asked, and a capture of every trace line.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/remote/ConnectedChannels.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/RemoteAccess.h"
#include "daemon/remote/RemoteSignIn.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WebConsoleStandIn.h"

namespace testsupport {

// Console records that keep what they were asked and answer no database read.
class RecordingConsoleRecords : public velmor::daemon::ConsoleRecords {
 public:
  void parseTotalPropagationData(const std::string& text, const std::string& account, const std::string& profile,
                                 bool) override {
    std::lock_guard lock(mutex);
    applied.push_back(account + "/" + profile + ":" + text);
  }
  void updatePropagationDataToPersistentforProfiles(const std::vector<std::string>& profiles) override {
    std::lock_guard lock(mutex);
    saved.push_back(profiles);
  }
  std::optional<nlohmann::json> readFromDB(const std::string& url, const nlohmann::json& content, const std::string& table,
                                           const velmor::ServerTimeToken&) override {
    std::lock_guard lock(mutex);
    databaseReads.push_back(table + " " + content.value("profile", content.value("pname", std::string())) + " " + url);
    return std::nullopt;
  }
  std::mutex mutex;
  std::vector<std::string> applied;
  std::vector<std::vector<std::string>> saved;
  std::vector<std::string> databaseReads;
};

class RemoteTestRig {
 public:
  static constexpr const char* kPassword = "pw&secret+1";

  RemoteTestRig()
      : resource_(platform::PlistDict{{"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"},
                                      {"KeepAlive", "%@/.config/velmor/KeepAlive"},
                                      {"MachineAdoptStatus", dir.file("lib/users/%@/MachineAdopted.plist")},
                                      {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
                                      {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"}}) {
    velmor::HttpContext context;
    context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    context.pinnedHosts = {"127.0.0.1"};
    context.trustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
    context.defaultTimeout = std::chrono::seconds(10);
    velmor::HttpContext::setCurrent(context);
    velmor::DomainResponseHandler::resetForTesting();
    velmor::daemon::DaemonTrace::setSink([this](velmor::daemon::TraceKind, std::string_view line) {
      std::lock_guard lock(mutex_);
      traces_.emplace_back(line);
    });
    account.addAccount("acct", kPassword);
    account.addAccount("other", kPassword);
  }
  ~RemoteTestRig() {
    remote.reset();
    tasks.drain();
    velmor::daemon::DaemonTrace::setSink({});
    velmor::HttpContext::setCurrent(velmor::HttpContext{});
  }

  // The standard login details of a profile signed in to the account.
  static platform::PlistDict signedIn(const std::string& account = "acct") {
    return {{"isZTS", true}, {"Username", account}, {"remote_manage_ip_https", "127.0.0.1"}};
  }

  // A profile with its home below the test folder ("root" keeps its password in its keychain; others in the
  // older scrambled form). Homes sort as the profiles are added.
  void addProfile(const std::string& name, const std::optional<platform::PlistDict>& details) {
    const std::string home = dir.file(std::to_string(10 + profiles_.size()) + "-" + name);
    std::filesystem::create_directories(home);
    profiles_[name] = {name, home, ::geteuid(), ::getegid()};
    homes_[home] = name;
    if (!details) return;
    platform::PlistDict written = *details;
    const std::string account = written.count("Username") ? written["Username"].stringValue() : "";
    if (name == "root") {
      const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
      EXPECT_FALSE(keychain.setPassword("root", velmor::daemon::RemoteSignIn::kKeychainService, account, kPassword));
    } else {
      written["Password"] = velmor::encryptedString(kPassword);
    }
    writePlist(home + "/.config/velmor/LastLoginDetails.plist", written);
  }
  std::string home(const std::string& profile) { return profiles_.at(profile).home; }
  void writePlist(const std::string& path, const platform::PlistDict& values) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0600));
  }
  void writeFile(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    dir.write(std::filesystem::relative(path, dir.path()).string(), "");
  }

  velmor::daemon::RemoteAccess::Environment environment() {
    velmor::daemon::RemoteAccess::Environment env;
    env.homeDirProfile = [this] { return homes_; };
    env.profileForName = [this](std::string_view name) -> std::optional<velmor::daemon::OperationProfile> {
      const auto it = profiles_.find(std::string(name));
      if (it == profiles_.end()) return std::nullopt;
      return it->second;
    };
    env.sendStartStop = [this](const std::string& profile, const nlohmann::json& message) {
      std::lock_guard lock(mutex_);
      monitorMessages_.emplace_back(profile, message);
    };
    env.sendToMonitor = env.sendStartStop;
    env.isActiveInternetAvailable = [this] { return internet.load(); };
    env.notAvailable = [this](std::string_view what) {
      std::lock_guard lock(mutex_);
      unavailable_.emplace(what);
    };
    // The sessions tick on a clock of their own, so their timers never count as the waits looked for here.
    env.sessionClock = sessionClock;
    env.macID = "MAC1";
    env.machineName = "TestMac";
    env.settings.accountServiceHost = account.host();
    env.settings.consolePort = std::to_string(console.port());
    return env;
  }

  velmor::daemon::RemoteAccess& makeRemote(velmor::daemon::PropagationChannels::Factory factory = {}) {
    remote = std::make_unique<velmor::daemon::RemoteAccess>(registry, environment(), clock, tasks.runner(), records,
                                                             std::move(factory));
    return *remote;
  }

  std::shared_ptr<velmor::daemon::ConnectedChannels> session(const std::string& profile) {
    return std::dynamic_pointer_cast<velmor::daemon::ConnectedChannels>(registry.connChannelForProfile(profile));
  }

  static std::string statusChannel(const std::string& account, const std::string& profile) {
    return velmor::DKUtility::modifyDunmeerUserName(account) + "MAC1" + profile + "_accstatus";
  }
  static std::string propagationChannel(const std::string& account) {
    return velmor::DKUtility::modifyDunmeerUserName(account) + "_prop_serv";
  }

  // Moves the clock once some work waits on it (the wait is looked for, never timed).
  void advanceWhenWaiting(std::chrono::seconds by, std::size_t waits = 1) {
    for (int i = 0; i < 20000 && clock->pendingCount() < waits; ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
    clock->advance(by);
  }

  std::vector<std::pair<std::string, nlohmann::json>> monitorMessages() {
    std::lock_guard lock(mutex_);
    return monitorMessages_;
  }
  std::vector<std::string> traces() {
    std::lock_guard lock(mutex_);
    return traces_;
  }
  bool traced(const std::string& part) {
    for (const auto& line : traces())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // No trace line holds the password or a token the console saw.
  void expectNoSecretTraced() {
    std::vector<std::string> secrets = {kPassword, velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(kPassword)};
    for (const auto& r : console.requests())
      if (r.fields.count("st") && !r.fields.at("st").empty()) secrets.push_back(r.fields.at("st"));
    secrets.push_back(console.currentToken());
    for (const auto& line : traces())
      for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  TempDir dir;
  WebConsoleStandIn console;
  AccountServiceStandIn account{console};
  velmor::daemon::UserDS registry{velmor::daemon::UserDS::Environment{}};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::ManualClock> sessionClock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<RecordingConsoleRecords> records = std::make_shared<RecordingConsoleRecords>();
  std::atomic<bool> internet{true};
  TaskRunner tasks;
  std::unique_ptr<velmor::daemon::RemoteAccess> remote;

 private:
  TestResource resource_;
  std::map<std::string, velmor::daemon::OperationProfile> profiles_;
  std::map<std::string, std::string> homes_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> monitorMessages_;
  std::vector<std::string> traces_;
  std::set<std::string> unavailable_;
};

}  // namespace testsupport
