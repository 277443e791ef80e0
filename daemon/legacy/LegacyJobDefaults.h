// The reset of the older in-controller job before it starts: its failure count and the throttle controls
// the daemon keeps as plain state (check box and value from the daemon preference file's entry for the
// account, or its top level), then the job's bandwidth throttle writes its value into the throttle files
// and ticks every 3 seconds on the job's queue. A job holds at most one refresh: a second reset replaces
// the first. Safe from any thread; the refresh runs on the queue given.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/legacy/LegacyJobPath.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyJobDefaults {
 public:
  static constexpr std::chrono::seconds kRefreshInterval{3};

  // What the job's bandwidth throttle does at the reset (its value into the throttle files) and on each
  // 3-second refresh. Either may be empty: that step then does nothing.
  struct Throttle {
    std::function<void()> writeValueToFile;
    std::function<void()> refresh;
  };

  // The throttle controls a preference file gives for the account.
  static LegacyThrottleControls controlsFor(const platform::PlistDict& preferences, const std::string& account);
  // The account's throttle values while the machine is in use and while it is not, as the preference file
  // gives them; nullopt while its throttle is off.
  static std::optional<std::pair<std::string, std::string>> throttleValuesFor(const platform::PlistDict& preferences,
                                                                              const std::string& account);

  LegacyJobDefaults(std::shared_ptr<platform::DispatchQueue> queue, std::shared_ptr<platform::Clock> clock);
  ~LegacyJobDefaults();

  // Resets the job's state and (re)starts the job's one refresh. The preferences are read unless given.
  void loadBackupDefaults(LegacyJobPath& path, const Throttle& throttle,
                          std::optional<std::optional<platform::PlistDict>> preferences = std::nullopt);
  // The job is over: its refresh stops.
  void stopRefresh();
  bool refreshRunning() const;

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::Clock> clock_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::DispatchTimer> timer_;
};

}  // namespace velmor::daemon
