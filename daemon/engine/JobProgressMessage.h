// The older route's progress message of a job ("type" "Progress"): its details, job kind, state and account,
// and the form the applications read. A plain value; safe to copy between threads.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmor::daemon {

struct JobProgressMessage {
  static constexpr const char* kType = "Progress";

  // A dictionary of details, or the empty text.
  nlohmann::json data = "";
  // "IntBackup", "IntLocalBackup", "IntRestore", "IntLocalRestore".
  std::string operation;
  // "Start", "InProgress", "SizeCalculated", "Retry", "Resume", "BandwidthChanged", "Success",
  // "FailWithError", "FailWithOverQuota", "Cancel".
  std::string State;
  std::string UserName;

  // {"type": "Progress", "data", "operation", "State", "UserName"}.
  nlohmann::json toJson() const;
  // The message of that form; nullopt for anything else (another type, missing or non-text fields).
  static std::optional<JobProgressMessage> fromJson(const nlohmann::json& message);

  // A copy whose details say the job is paused ("Pause": "pause"); empty details become a dictionary.
  JobProgressMessage paused() const;
};

}  // namespace velmor::daemon
