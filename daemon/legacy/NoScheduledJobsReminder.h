// The reminder for signed-in accounts that have no scheduled backup. The first time such an account is seen
// a marker file in the account's root-owned folder notes the date; once the account has gone without one
// for the days its preferences set (2 when unset), and the reminder is switched on there, a desktop notice
// asks for a scheduled backup and the marker goes, so the count starts again. A marker whose date does not
// read is written anew. Marker writes are root's, 0644, atomic. Safe from one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class NoScheduledJobsReminder {
 public:
  static constexpr std::int64_t kDefaultDays = 2;
  static constexpr const char* kMarkerName = "NoScheduledJobs.txt";

  struct Host {
    // Sends the no-scheduled-jobs notice of the account to the monitors.
    std::function<void(std::string_view account)> displayNoScheduledJobsAlert;
    // The account's preferences entry; the default reads it from the console user's own defaults.
    std::function<std::optional<platform::PlistDict>(std::string_view account)> preferences;
    // The console user (for the default preferences).
    std::function<std::string()> consoleUserName;
  };

  explicit NoScheduledJobsReminder(Host host, std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // For every signed-in account without a backup item in the list (any target, any status), the marker step.
  void checkForNoScheduledJobs(const std::vector<VelmorScheduleItem>& items);
  // Starts or checks the account's marker and shows the reminder when it is due.
  void displayNoScheduledJobsAlertForUser(const std::string& account);

  // The account's marker; nullopt for a name that is no account name or without the folder's key.
  static std::optional<std::string> markerPath(std::string_view account);
  // Removes the account's marker (a scheduled job of the account starts).
  static void removeMarker(std::string_view account);

 private:
  bool writeMarker(const std::string& path) const;

  Host host_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor::daemon
