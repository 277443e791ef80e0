// What the main controllers use besides the coordinator and its host: the clock of the progress-message
// pace, the maker of each operation's logs, the reset of an account's trusted-device record, and whether
// the application runs for a profile. An empty member means the system's own (the real clock, the
// operation logs, the record of this machine, the process table). A value; copy it.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace platform {
class Clock;
}

namespace velmor::daemon {

class EngineHost;
class OperationLogs;

struct MainControllerServices {
  std::shared_ptr<platform::Clock> clock;
  // One operation's logs; host is the coordinator's (may be nullptr).
  std::function<std::shared_ptr<OperationLogs>(EngineHost* host)> makeLogs;
  // Stores the account's trusted-device record; false when it could not.
  std::function<bool(std::string_view user, const nlohmann::json& value)> updateTrustInfoForUser;
  // The windowed application runs for the profile.
  std::function<bool(std::string_view profile)> isApplicationRunningForProfile;

  // Every empty member filled with the system's own.
  MainControllerServices withDefaults() const;
};

}  // namespace velmor::daemon
