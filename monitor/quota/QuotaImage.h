// The status item under the quota: each tick reads the account's quota file and applies QuotaStatus' rule,
// owning the half-second timer that keeps the upgrade image up while the quota is exceeded. The menu's
// first opening stops that timer for good (the image is then set directly); a sign-in starts afresh.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitor/quota/QuotaStatus.h"
#include "monitor/status/MonitorState.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class QuotaImage {
 public:
  struct Host {
    // The signed-in account's quota file; nullopt when it is missing or unreadable.
    std::function<std::optional<platform::PlistDict>()> quotaFile;
    std::function<bool()> scheduledJobInProgress;
    std::function<int()> scheduleOperationType;
    std::function<std::string()> schedulesState;
    std::function<std::optional<std::string>()> nextScheduleTime;
    std::function<bool()> showsPauseImage;
    std::function<void(int)> setIconState;
    std::function<void(const std::string&)> setToolTip;
    std::string applicationFullName;
    // The monitor's state: the plan flags it reads and where it keeps the menu's opening; one of its own
    // when null.
    MonitorState* state = nullptr;
  };

  QuotaImage(Host host, std::shared_ptr<platform::Clock> clock);
  ~QuotaImage();

  // The tick's image and tooltip step.
  void tick();
  // The status menu opens: a running blink stops and later ticks set the upgrade image directly.
  void menuOpened();
  // A new sign-in: no blinking, the menu not yet opened.
  void signedIn();
  // The monitor is reset (signed out): no blinking.
  void reset() { stopBlinking(); }
  bool blinking() const { return blinking_ != nullptr; }
  bool clickedAfterExceed() const { return state_.isMonitorClickedAfterQuotaExceed; }
  // The quota file as the tick reads it.
  std::optional<platform::PlistDict> quotaFile() const { return host_.quotaFile ? host_.quotaFile() : std::nullopt; }

 private:
  void stopBlinking();

  Host host_;
  std::shared_ptr<platform::Clock> clock_;
  std::unique_ptr<platform::DispatchTimer> blinking_;
  std::unique_ptr<MonitorState> ownState_;
  MonitorState& state_;
};

}  // namespace velmor::monitor
