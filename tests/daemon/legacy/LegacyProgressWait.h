// What the end-to-end runs of the older job route read of a job's progress over the client link.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/DaemonProcess.h"

namespace velmor::daemon::legacy_e2e {

// The job's progress messages up to and including its end (success, failure, cancel or over quota); each
// message is waited for at most `quiet`.
inline std::vector<nlohmann::json> progressUntilEnd(testsupport::DaemonClient& client,
                                                    std::chrono::seconds quiet = std::chrono::seconds(20)) {
  std::vector<nlohmann::json> found;
  while (const auto message = client.read(quiet)) {
    if ((*message)["type"] != "Progress") continue;
    found.push_back(*message);
    const std::string state = (*message)["State"];
    if (state == "Success" || state == "FailWithError" || state == "Cancel" || state == "FailWithOverQuota") break;
  }
  return found;
}

// The messages' "State" values in order.
inline std::vector<std::string> states(const std::vector<nlohmann::json>& messages) {
  std::vector<std::string> found;
  for (const auto& m : messages) found.push_back(m["State"]);
  return found;
}

}  // namespace velmor::daemon::legacy_e2e
