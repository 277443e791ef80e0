/*
 * Builds the row's JSON: the operation code and file count go out as decimal text, so 12 becomes
 * "12", and an optional field that is unset gets no key at all.
 */
#include "daemon/engine/InProgressLogMessage.h"

namespace velmor::daemon {

nlohmann::json InProgressLogMessage::toJson() const {
  nlohmann::json data = nlohmann::json::object();
  data["OperationCode"] = std::to_string(operationCode);
  data["opType"] = opType;
  data["Status"] = status;
  data["TotalFileCount"] = std::to_string(totalFileCount);
  data["SyncFileCount"] = "0";
  data["logfile"] = logfile;
  if (startTime) data["StartTime"] = *startTime;
  if (duration) data["duration"] = *duration;
  if (username) data["username"] = *username;
  if (logFilePath) data["logFilePath"] = *logFilePath;
  return {{"type", kType}, {"data", std::move(data)}};
}

}  // namespace velmor::daemon
