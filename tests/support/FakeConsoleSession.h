// A console session and browser channels that record what remote management asks of them, for the tests
// of the fan-out and the control. Header-only; thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/remote/ConsoleSession.h"

namespace testsupport {

// Records calls in public lists and counters that the test inspects afterwards, and answers
// queries from public fields the test sets beforehand. The session hands out the channel
// operations the test put in `channels`, so a request that reaches one of them is kept there, not
// in the session. Lists are appended to under a private mutex, while flags and counters are atomic
// and need none.
class FakeChannelOperation : public velmor::daemon::ConsoleChannelOperation {
 public:
  void appendRequest(const nlohmann::json& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
  }
  void sendRequestQueueData(const std::string& channelName) override {
    std::lock_guard lock(mutex_);
    sent.push_back(channelName);
  }
  // Read these two lists once the calling threads are done: the mutex that guards the appends is
  // private, so a direct read holds no lock.
  std::vector<nlohmann::json> requests;
  std::vector<std::string> sent;

 private:
  std::mutex mutex_;
};

class FakeConsoleSession : public velmor::daemon::ConsoleSession {
 public:
  FakeConsoleSession(std::string account, std::string profile) : account_(std::move(account)), profile_(std::move(profile)) {}

  std::string userName() const override { return account_; }
  std::string profileName() const override { return profile_; }
  // Sets the flag that `stopOperation()` reports; it stays set until the test resets `stopped`.
  void setStopOperation() override { stopped = true; }
  std::string serverIP() const override { return serverIPValue; }
  velmor::ServerTimeToken serverTime() const override { return token; }
  std::string macID() const override { return "MAC1"; }
  std::string parentName() const override { return ""; }
  bool shouldFollowPollingFlow() const override { return polling; }
  bool disableState() const override { return disabled; }
  bool stopOperation() const override { return stopped; }
  // Empty until the test adds channels; the caller gets a copy of the list that shares the same
  // objects.
  std::vector<std::shared_ptr<velmor::daemon::ConsoleChannelOperation>> channelOperations() const override {
    return channels;
  }
  void appendRecord(const std::string& type, const std::string& data) override {
    std::lock_guard lock(mutex_);
    // Builds an object from the pairs: type "a" with data "b" is kept as {"type": "a", "data":
    // "b"}.
    records.push_back({{"type", type}, {"data", data}});
  }
  // Counts the call whatever the flag, so one true and one false give 2.
  void updatePersistentStorage(bool) override { ++pushes; }
  void pushDataToDBForChannelType(const std::string& type) override {
    std::lock_guard lock(mutex_);
    databasePushes.push_back(type);
  }
  void enableRemoteManage(bool enable) override {
    std::lock_guard lock(mutex_);
    enables.push_back(enable);
    // The flag is the inverse of the argument: enabling with true makes `disableState()` false
    // from then on, while `enables` keeps the whole sequence of calls.
    disabled = !enable;
  }
  void settingsChanged() override { ++settingsChanges; }
  void pushDeviceInfoAndPullAllSettingsOnBucketAdoption() override { ++adoptionPulls; }
  void uploadFirstData() override {}

  // Copies under the lock, so a test can poll it while other threads still append, which a direct
  // read of `records` does not allow.
  std::vector<nlohmann::json> recordsNow() const {
    std::lock_guard lock(mutex_);
    return records;
  }

  std::string serverIPValue = "127.0.0.1";
  velmor::ServerTimeToken token;
  bool polling = true;
  std::atomic<bool> disabled{false};
  std::atomic<bool> stopped{false};
  std::vector<std::shared_ptr<velmor::daemon::ConsoleChannelOperation>> channels;
  std::vector<nlohmann::json> records;
  std::vector<std::string> databasePushes;
  std::vector<bool> enables;
  std::atomic<int> pushes{0}, settingsChanges{0}, adoptionPulls{0};

 private:
  const std::string account_, profile_;
  mutable std::mutex mutex_;
};

}  // namespace testsupport
