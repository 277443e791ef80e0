// Installs the record-database share's cleanup and listing calls (the automatic sync, the server listing,
// the 48-hour unlimited-plan cleanup) with the daemon's request sender and trace trimming. Called once at
// start-up; the share and the two functions outlive every call.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

class RecordDatabaseController;

class DaemonCleanups {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;
  static void install(RecordDatabaseController& records, Send send, std::function<void()> trimTraces);
};

}  // namespace velmor::daemon
