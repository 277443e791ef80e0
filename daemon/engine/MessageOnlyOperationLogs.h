// The operation logs of this build: no details log, summary, log index or session report is written; the
// end of the operation only sends the clients' completion message, without the manager's error record
// ("errorData"), by the completion message's routing. Safe to call from any thread.
#pragma once

#include "daemon/engine/OperationLogs.h"

namespace velmor::daemon {

class EngineHost;

class MessageOnlyOperationLogs : public OperationLogs {
 public:
  // host: the sender of the completion message; nullptr sends nothing. Requires: it outlives the logs.
  explicit MessageOnlyOperationLogs(EngineHost* host) : host_(host) {}

  void initializeLogsInfoWithUserData(const VelmorUserData&, const std::string&, const Details&) override {}
  void setNotifySpecialFailureState(bool) override {}
  void updateTaskStartStatusInLogFiles() override {}
  void updateProgressInLogsFileWithMsg(std::string_view, bool, bool) override {}
  void sendRemoteOperationProgressWithData(const nlohmann::json&) override {}
  void setIsPowerOffAfterScheduleJobCompletion(bool) override {}
  void updateCompleteStatusInInLogFiles(int status, const nlohmann::json& withStatusData) override;

 private:
  EngineHost* const host_;
};

}  // namespace velmor::daemon
