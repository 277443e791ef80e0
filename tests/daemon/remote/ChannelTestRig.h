// A rig for the console channels: a fake session with a token, a scripted console whose answers are texts
// read by the answer rule (nullopt: no answer), a recording settings store and recording sends. Header-only.
#pragma once

#include <unistd.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/urlEncode.h"
#include "daemon/remote/ChannelReadWriteOperation.h"
#include "daemon/remote/ConsoleRecords.h"
#include "tests/support/FakeConsoleSession.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon::channel_test {

using Json = nlohmann::json;

class RecordingStore : public ConsoleRecords {
 public:
  void updateSettingsInClient(const std::string&, const std::string&, const Json& values) override {
    std::lock_guard lock(mutex);
    settings.push_back(values);
  }
  void updateSchedulerDetailsInClient(const std::string&, const std::string&, const Json& item) override {
    // The channel holds the store's lock while it applies a schedule.
    heldWhileScheduling = !std::async(std::launch::async, [this] {
                             const bool got = persistentLock().try_lock();
                             if (got) persistentLock().unlock();
                             return got;
                           }).get();
    std::lock_guard lock(mutex);
    schedules.push_back(item);
  }
  void updatePeriodicCleanupDetailsInClient(const std::string&, const std::string&, const Json& record) override {
    std::lock_guard lock(mutex);
    cleanups.push_back(record);
  }
  void updateBackupset(const std::vector<std::string>& paths, const std::string& type, const std::string& profile,
                       const std::string& account) override {
    std::lock_guard lock(mutex);
    sets.push_back({{"paths", paths}, {"type", type}, {"profile", profile}, {"account", account}});
  }
  void parsePropagationData(const std::string& text, const std::string& account,
                            const std::vector<std::string>& profiles, bool, bool) override {
    std::lock_guard lock(mutex);
    propagations.push_back({{"text", text}, {"account", account}, {"profiles", profiles}});
  }
  std::optional<std::string> updateSettingsInPresesistance(const std::string&, const std::string&, bool) override {
    return settingsRecord;
  }
  std::optional<std::string> updateSchedulerInPresesistance(const std::string&, const std::string&, const std::string&,
                                                            bool) override {
    return schedulerRecord;
  }
  std::optional<std::string> updatePeriodicCleanupSettingsInPresesistance(const std::string&, const std::string&,
                                                                           bool) override {
    return cleanupRecord;
  }

  std::mutex mutex;
  std::vector<Json> settings, schedules, cleanups, sets, propagations;
  // Whether another thread found the store's lock held while a schedule was applied.
  bool heldWhileScheduling = false;
  std::optional<std::string> settingsRecord, schedulerRecord, cleanupRecord;
};

// The console as a script of answers; every request is recorded with its API and decoded body fields.
class ScriptedConsole {
 public:
  struct Request {
    std::string api;
    std::string cname;
    std::string content;  // unscrambled
    std::string body;
  };

  void answer(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(text));
  }
  // The next scripted answer; nothing usable once the script is used up.
  std::optional<ConsoleAnswer> call(const std::string& api, const std::string& body) {
    std::optional<std::string> text;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({api, field(body, "cname"), velmor::urlEncode::decodePerRequirement(field(body, "content")), body});
      // Pushes of content are accepted without using the script.
      if (body.find("&content=") != std::string::npos) return ConsoleAnswer::parse(R"({"type":"ok"})");
      if (!answers_.empty()) {
        text = answers_.front();
        answers_.pop_front();
      }
    }
    return text ? ConsoleAnswer::parse(*text) : std::nullopt;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static std::string field(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = body.find(key);
    while (at != std::string::npos && at != 0 && body[at - 1] != '?' && body[at - 1] != '&') at = body.find(key, at + 1);
    if (at == std::string::npos) return {};
    const std::size_t start = at + key.size();
    const std::size_t end = body.find('&', start);
    std::string raw = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string decoded;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        decoded += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += raw[i];
      }
    }
    return decoded;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<Request> requests_;
};

// A data answer with scrambled content.
inline std::string dataAnswer(std::int64_t seq, const std::string& content) {
  return Json{{"type", "data"}, {"seq", seq}, {"content", velmor::urlEncode::encodePerRequirement(content)}}.dump();
}

struct ChannelRig {
  ChannelRig() {
    session->token = velmor::ServerTimeToken::fromSeconds(1700000000);
    session->polling = true;
    host.session = session;
    host.store = store;
    host.call = [this](const std::string& api, const std::string& body) { return console.call(api, body); };
    host.profileForName = [this](const std::string& name) -> std::optional<OperationProfile> {
      if (name != "alice") return std::nullopt;
      return OperationProfile{"alice", home, ::geteuid(), ::getegid()};
    };
    host.typeOfUser = [this](const std::string&) { return userType; };
    host.coreOperation = [this](const CoreOperationRequest& request) {
      std::lock_guard lock(mutex);
      operations.push_back(request.json());
    };
    host.sendToApplication = [this](const Json& message, int tag, const std::string& profile, const std::string&) {
      std::lock_guard lock(mutex);
      toApplication.push_back({{"message", message}, {"tag", tag}, {"profile", profile}});
    };
    host.sendToMonitor = [this](const std::string& profile, const Json& message) {
      std::lock_guard lock(mutex);
      toMonitor.push_back({{"message", message}, {"profile", profile}});
    };
    host.blockForProfile = [this](const std::string& profile, const std::string&) { blocked.push_back(profile); };
    host.stopPropagationChannel = [this](const std::string& account, const std::string& profile) {
      propagationStops.push_back(account + "/" + profile);
    };
    host.isMonitorRunning = [this] { return monitorRunning; };
    host.launchMonitor = [this] { ++launches; };
    host.writeRemoteInstallMarker = [this] {
      ++markers;
      return true;
    };
    host.isOnMountedVolume = [](const std::string&) { return false; };
  }

  // account' + machine id + profile.
  static std::string prefix() { return velmor::DKUtility::modifyDunmeerUserName("acct") + "MAC1alice"; }

  ChannelParams params(const std::string& bid = "B1") const {
    ChannelParams p;
    p.userName = "acct";
    p.profileName = "alice";
    p.serverIP = "127.0.0.1";
    p.portNo = "443";
    p.machineID = "MAC1";
    p.machineName = "box";
    p.browserID = bid;
    return p;
  }

  testsupport::TempDir dir;
  const std::string home = dir.file("home/alice");
  std::shared_ptr<testsupport::FakeConsoleSession> session =
      std::make_shared<testsupport::FakeConsoleSession>("acct", "alice");
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  ScriptedConsole console;
  ChannelReadWriteOperation::Host host;
  int userType = 1;
  bool monitorRunning = false;
  int launches = 0, markers = 0;
  std::mutex mutex;
  std::vector<Json> operations, toApplication, toMonitor;
  std::vector<std::string> blocked, propagationStops;
};

}  // namespace velmor::daemon::channel_test
