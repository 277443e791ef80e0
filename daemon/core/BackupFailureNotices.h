// The daemon's older notices about scheduled backups: the account's record of failed runs, the notice that
// repeats every few days while they keep failing, and the advice to an account that has no scheduled backup.
// Only the older in-controller job path calls them; the live scheduler keeps its own reminder. The record is
// the one file the application, the scheduler and the operation logs share, so it is written in their form
// (dates as dates) and mode (root's, group "velmor", 0660, replaced atomically). Owned by the daemon
// controller; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VelmorScheduleItem.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class BackupFailureNotices {
 public:
  using Json = nlohmann::json;
  struct Host {
    std::function<void(const Json& message, int tag)> sendToAllMonitors;
    std::function<std::string()> consoleUserName;
    // The quota and account details every desktop notice of the account carries.
    std::function<platform::PlistDict(std::string_view account)> desktopNotificationDetails;
  };

  static constexpr int kTagMonitor = 100;
  // The outcome text of a run that succeeded; any other text is a failure.
  static constexpr const char* kSuccessMessage = "Schedule Backup Successfull";

  explicit BackupFailureNotices(Host host, std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // Records a scheduled run of the item's account: kSuccessMessage a success (the failure count starts
  // again), any other text one more failure with its text and the item's schedule time. A missing record
  // is started. False when nothing was written.
  bool writeBackupFailureCountToFile(const VelmorScheduleItem& item, std::string_view backupFailureMsg);

  // Shows the failed-days notice of the item's account when its period (the account's
  // "BackupFailTextFieldValue" days, 2 when unset) has come round since the last one, it has not been shown
  // for this failure, someone is at the console and the administrator allows notices. True when shown.
  bool checkBackupFailurNotification(const VelmorScheduleItem& item);
  // Sends the failed-days notice of that many days to the monitors.
  void initializeBackupFailuerWindowDetails(const VelmorScheduleItem& item, std::int64_t days,
                                            const std::optional<std::string>& backupFailureMsg);

  // The advice to an account without a scheduled backup, or the cancelled text for a cancelled account.
  static std::string noScheduledJobsText(std::string_view account, bool accountCanceled);
  // Sends that advice to the monitors as a desktop notice.
  void displayNoScheduledJobsAlert(std::string_view account);

 private:
  Json desktopNotice(std::string_view account, const std::string& text) const;

  Host host_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor::daemon
