// The bandwidth value a running utility is given, chosen from the daemon's preference list and the
// machine's idle state: the throttle is on or off, and when on the value differs while the machine is idle.
// The preference list is the daemon's own (root-owned); a list owned by anyone else is not read. Stateless;
// safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class BandwidthThrottleSetting {
 public:
  static constexpr std::string_view kEnableKey = "EnableBandwidthThrottleKey";
  static constexpr std::string_view kThrottleKey = "BandwidthThrottleKey";
  static constexpr std::string_view kIdleKey = "BandwidthThrottleForIdleKey";
  static constexpr std::string_view kAutoPauseKey = "BandwidthThrottleAutoPauseKey";
  // The value when the list or the key has none: full speed.
  static constexpr std::string_view kFullSpeed = "100";

  // One choice: the key the value came from and the value as text.
  struct Choice {
    std::string key;
    std::string value;
    bool operator==(const Choice&) const = default;
  };

  // The account's dictionary of the list when it has one under the account user name, else the top level.
  static platform::PlistDict preferencesForUser(const std::optional<platform::PlistDict>& list,
                                                std::string_view userName);
  // The key that applies: throttling on, the idle or the auto-pause value by the idle state; off or absent,
  // the plain throttle value.
  static std::string getCurrentBandwidthThrottleValeKey(const platform::PlistDict& preferences, bool idle);
  // The value stored under the key as text, "100" when there is none.
  static std::string getBandwidthThrottleVale(const platform::PlistDict& preferences, std::string_view key);

  // The preference list at the path, when it is a regular file of root (or of the process's own user, for
  // programs not run as root); nullopt otherwise.
  static std::optional<platform::PlistDict> readPreferenceList(const std::string& path);
  // The choice for an account from the list at preferencePath and the idle file's existence.
  static Choice currentChoice(const std::string& preferencePath, std::string_view userName,
                              const std::string& idleStateFilePath);
};

}  // namespace velmor::daemon
