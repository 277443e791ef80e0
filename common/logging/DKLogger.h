// The daemon's unbuffered line logger, used through class methods only: each call appends one rewritten
// entry at once to its file on the caller's thread, with the formats looked up in the bundle and the
// monitor trace and interactive session log size-checked. Also the session-file names, the tail reader and
// the two user-name look-ups every log line's rewrite uses. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/logging/LineLogger.h"

namespace velmor {

class DKLogger : public LineLogger<LineLogWriter::Flavor{.localizedFormats = true, .checksSize = true}> {
 public:
  // Files larger than this are moved aside by clearLogs (unless logs are retained).
  static constexpr std::uint64_t kLogSizeLimit = LineLogWriter::kLogSizeLimit;

  // The older-product account user name and the account user name from the daemon controller; empty when
  // there is none.
  static std::string mappedUserName();
  static std::string actualUserName();
  // Both through one look-up of the services, the account user name only when the older one is set (what
  // a line's rewrite needs). The calling thread's own copy, read again only once
  // DaemonServices::userNamesVersion() has moved; valid until the thread's next call.
  struct UserNames {
    std::string mapped;
    std::string actual;
  };
  static const UserNames& userNames();

  // Moves a file larger than kLogSizeLimit aside to "<path>.1" (older ones to ".2" and on), unless logs
  // are retained.
  static void clearLogs(const std::string& path);
};

}  // namespace velmor
