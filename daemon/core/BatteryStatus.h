// The battery facts of the older in-controller job: the machine's first battery, the charge it showed when
// last asked, the per-account battery settings ("BatteryStatus.plist" in the application root folder, which
// the application writes), and the block that a scheduled backup skipped for a low battery leaves in the
// job's session log. Owned by the daemon controller; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace platform {
class PowerSources;
}

namespace velmor::daemon {

class BatteryStatus {
 public:
  struct Host {
    // The older job's session log (empty while it has none) and the writer that appends to it.
    std::function<std::string()> sessionLogPath;
    std::function<void(const std::string& path, const std::string& text)> appendToSessionLog;
  };

  // Empty sources mean the machine's own.
  explicit BatteryStatus(Host host, std::shared_ptr<const platform::PowerSources> sources = nullptr,
                         std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // A copy of the first battery's description; none on a machine without one.
  std::optional<platform::PlistDict> getBatteryStatusDetails() const;
  // Keeps the description's "Current Capacity" (none without one) and reads the battery settings afresh.
  void updateBatteryStatusDetails(const std::optional<platform::PlistDict>& details);
  std::optional<std::int64_t> currentCapacity() const;
  // The account's entry of the battery settings read last ("batteryButtonStatus", "batteryPercent", ...).
  std::optional<platform::PlistDict> batterySettingsForUser(std::string_view account) const;

  // Appends the skipped-for-low-battery block, with the time and no files, to the job's session log. False
  // when the job has no session log.
  bool writeSessionLogForBatteryStatus();

 private:
  Host host_;
  std::shared_ptr<const platform::PowerSources> sources_;
  std::shared_ptr<platform::Clock> clock_;
  mutable std::mutex mutex_;
  std::optional<std::int64_t> currentCapacity_;
  platform::PlistDict settings_;
};

}  // namespace velmor::daemon
