// The stored form of a file's modification date, "MM-dd-yyyy HH:mm:ss" in local time, as the dedup walk
// makes it for every file: digits written directly, and the last second asked for kept per thread, since the
// files of one folder often share it. Safe from any thread.
#pragma once

#include <ctime>
#include <string>

namespace velmor::daemon {

class WalkDateText {
 public:
  // Empty when the time has no local form.
  static std::string of(std::time_t seconds);
};

}  // namespace velmor::daemon
