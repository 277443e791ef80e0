// Operation logs for tests of the main controllers: every call goes, in order, into the record of a fake
// engine host ("logs:start", "logs:line" with the text, "logs:remoteProgress", "logs:powerOff",
// "logs:complete" with the status and the message), so one record shows the order of the logs' steps
// among the host's. Header-only: only test programs that link the engine include it. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/engine/OperationLogs.h"
#include "tests/support/FakeEngineHost.h"

namespace testsupport {

class RecordingOperationLogs : public velmor::daemon::OperationLogs {
 public:
  // Requires: the host outlives the logs.
  explicit RecordingOperationLogs(FakeEngineHost& host) : host_(host) {}

  void initializeLogsInfoWithUserData(const velmor::VelmorUserData& userData, const std::string& profile,
                                      const Details& andOpdata) override {
    host_.note("logs:initialize", {{"user", userData.userName()},
                                   {"profile", profile},
                                   {"hasModel", andOpdata.opModelData != nullptr},
                                   {"restoreSet", andOpdata.restoreSetDictionary.value_or(nullptr)}});
  }
  void setNotifySpecialFailureState(bool notify) override { host_.note("logs:specialFailures", notify); }
  void updateTaskStartStatusInLogFiles() override { host_.note("logs:start"); }
  void updateProgressInLogsFileWithMsg(std::string_view msg, bool, bool) override {
    host_.note("logs:line", msg);
  }
  void sendRemoteOperationProgressWithData(const nlohmann::json& progress) override {
    host_.note("logs:remoteProgress", progress);
  }
  void setIsPowerOffAfterScheduleJobCompletion(bool powerOff) override {
    host_.note("logs:powerOff", powerOff);
  }
  void updateCompleteStatusInInLogFiles(int status, const nlohmann::json& withStatusData) override {
    host_.note("logs:complete", {{"status", status}, {"message", withStatusData}});
    {
      std::lock_guard lock(mutex_);
      completion_ = withStatusData;
    }
    changed_.notify_all();
  }

  // The completion message handed to the logs, once it came.
  std::optional<nlohmann::json> waitForCompletion(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return completion_.has_value(); });
    return completion_;
  }

 private:
  FakeEngineHost& host_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<nlohmann::json> completion_;
};

}  // namespace testsupport
