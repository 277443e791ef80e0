// Whether a fresh browser's pass queues the log record again: the profile's log-index folder is missing or
// empty, or something in it changed in the last 10 seconds (not later than now). The folder lies in the
// profile's home and is listed with that user's file-system identity, links not followed, and at most
// kMaxEntries items are looked at. Stateless; safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class LogChangeWatch {
 public:
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr std::size_t kMaxEntries = 100'000;

  // The "LOGXML" folder of the profile's session logs; nullopt without the resource key.
  static std::optional<std::string> logFolder(const OperationProfile& profile);
  static bool shouldQueueLogRecord(const std::string& folder, std::chrono::system_clock::time_point now,
                                   const OperationProfile& profile);
  // Not before now − 10 s and not after now.
  static bool isWithinLast10Secs(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);
};

}  // namespace velmor::daemon
