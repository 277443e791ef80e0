// The quota tick's image and tooltip step: the account's quota file turned into the status image (steady,
// blinking or the upgrade image) and the tooltip, which then follows the schedules. A value rule without
// widgets or timers; the controller applies what it answers. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class QuotaStatus {
 public:
  // The account's figures, in MB; nullopt when the file has no total to go by ("TOTALQUOTASIZE" "0",
  // missing, or not above 0).
  struct Figures {
    double totalMB = 0;
    double usedMB = 0;
  };
  static std::optional<Figures> figuresOf(const platform::PlistDict& quotaFile);
  // Over quota when lround(total - used) is 10 MB or less.
  static bool isOverQuota(const Figures& figures);

  struct Inputs {
    // nullopt: no quota file, or one without a total.
    std::optional<Figures> figures;
    // Business and personal accounts never blink nor get the quota tooltip.
    bool businessOrPersonal = false;
    // The menu was opened since the quota was exceeded: the upgrade image is set directly.
    bool clickedAfterExceed = false;
    bool blinking = false;
    bool scheduledJobInProgress = false;
    // 1 for a restore, else a backup.
    int scheduleOperationType = 0;
    // The schedules-state text ("0": all scheduled jobs disabled).
    std::string schedulesState;
    // The next scheduled job's time text; nullopt when there is none.
    std::optional<std::string> nextScheduleTime;
    // The status item shows the pause image now.
    bool showsPauseImage = false;
    std::string applicationFullName;
  };
  enum class Blinking { kKeep, kStart, kStop };
  struct Outcome {
    Blinking blinking = Blinking::kKeep;
    // The icon state to set (0 the application image, 3 the upgrade image); nullopt leaves it.
    std::optional<int> iconState;
    // The tooltip the tick leaves; nullopt leaves it.
    std::optional<std::string> toolTip;
    bool operator==(const Outcome&) const = default;
  };
  static Outcome decide(const Inputs& in);

  // The schedules' tooltip: all disabled, the next job's start, or none.
  static std::string scheduleToolTip(const std::string& schedulesState, const std::optional<std::string>& nextScheduleTime);
  static std::string overQuotaToolTip(const std::string& applicationFullName);
};

}  // namespace velmor::monitor
