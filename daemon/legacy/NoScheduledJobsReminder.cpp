/*
 * Reminds a user whose account has had no scheduled job for a number of days. Each check goes
 * through the list of logged-in accounts and, for one without a schedule, relies on a marker file
 * holding the date the count began. The first such check writes the marker, later ones compare its
 * date with the clock, and a shown notice removes it so that the count starts again. The marker is
 * the only memory between checks, so the count survives a restart of the daemon.
 */
#include "daemon/legacy/NoScheduledJobsReminder.h"

#include <time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

// The marker's date, as the calendar date prints itself ("2026-03-10 09:00:00 +0100"); nullopt when it
// does not read.
std::optional<std::chrono::system_clock::time_point> readDate(const std::string& text) {
  std::tm fields{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S %z", &fields);
  if (!end) return std::nullopt;
  // Taken before timegm, which may normalize the fields and reset the offset. For "2026-03-10
  // 09:00:00 +0100" timegm reads 09:00 as UTC, and subtracting 3600 gives the true 08:00 UTC.
  const long offset = fields.tm_gmtoff;
  const std::time_t utc = ::timegm(&fields);
  if (utc == static_cast<std::time_t>(-1)) return std::nullopt;
  return velmor::DKUtility::timePointFromSeconds(static_cast<std::int64_t>(utc) - offset);
}

}  // namespace

NoScheduledJobsReminder::NoScheduledJobsReminder(Host host, std::shared_ptr<platform::Clock> clock)
    : host_(std::move(host)), clock_(clock ? std::move(clock) : platform::Clock::real()) {
  if (!host_.consoleUserName) host_.consoleUserName = [] { return std::string(); };
  // The default lookup captures this and reads host_ at each call, so the object must stay in
  // place while the lookup is in use. It asks for the console user anew every time.
  if (!host_.preferences)
    host_.preferences = [this](std::string_view account) -> std::optional<platform::PlistDict> {
      const auto profile = SchedulerFiles::profile(host_.consoleUserName());
      return profile ? SchedulerFiles::accountDefaults(*profile, account) : std::nullopt;
    };
}

std::optional<std::string> NoScheduledJobsReminder::markerPath(std::string_view account) {
  if (!isValidAccountName(std::string(account))) return std::nullopt;
  const auto folder = SchedulerFiles::path("RootUserFolder", {account});
  if (!folder) return std::nullopt;
  return *folder + "/" + kMarkerName;
}

void NoScheduledJobsReminder::removeMarker(std::string_view account) {
  if (const auto marker = markerPath(account)) {
    // A marker that is already gone is no error.
    std::error_code ignored;
    std::filesystem::remove(*marker, ignored);
  }
}

void NoScheduledJobsReminder::checkForNoScheduledJobs(const std::vector<VelmorScheduleItem>& items) {
  const auto list = SchedulerFiles::path("LoggedInUserNamesListPath");
  const auto text = list ? SchedulerFiles::rootText(*list) : std::nullopt;
  if (!text) return;
  std::istringstream lines(*text);
  for (std::string account; std::getline(lines, account, '\n');) {
    if (account.empty()) continue;
    // Only an item of schedule type 0 counts as a schedule. An account that has one is passed over
    // and its marker is left as it is; removeMarker() is the call that clears it.
    const bool scheduled = std::any_of(items.begin(), items.end(), [&](const VelmorScheduleItem& item) {
      return item.velmorUserName() == account && item.scheduleType() == 0;
    });
    if (!scheduled) displayNoScheduledJobsAlertForUser(account);
  }
}

bool NoScheduledJobsReminder::writeMarker(const std::string& path) const {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  // The callers ignore the result: after a failed first write the next check finds no marker and
  // tries again.
  return platform::SecureFile::writeAtomically(path, ScheduleDates::describe(clock_->systemNow()), 0644).ok();
}

void NoScheduledJobsReminder::displayNoScheduledJobsAlertForUser(const std::string& account) {
  const auto marker = markerPath(account);
  if (!marker) return;
  // Missing preferences mean the default limit with the alert off; the marker is still started.
  const auto preferences = host_.preferences(account).value_or(platform::PlistDict{});
  std::int64_t limit = kDefaultDays;
  bool on = false;
  if (const auto days = preferences.find("BackupFailTextFieldValue"); days != preferences.end())
    // A limit below one day (the preferences are the user's own file) keeps the default: taken as it is, a
    // negative one would show the notice and start the marker again on every other check.
    if (const auto value = days->second.intValue(); value > 0) limit = value;
  if (const auto alert = preferences.find("ScheduleBackupFailAlert"); alert != preferences.end())
    on = alert->second.boolValue();

  if (!SchedulerFiles::exists(*marker)) {
    writeMarker(*marker);
    return;
  }
  const auto stored = SchedulerFiles::rootText(*marker);
  const auto since = stored ? readDate(*stored) : std::nullopt;
  if (!since) {
    // A marker that does not read starts the count again.
    writeMarker(*marker);
    return;
  }
  // With a limit of 3, a count of 2 whole days ends here and 3 goes on.
  if (ScheduleDates::wholeDays(*since, clock_->systemNow()) < limit) return;
  // Leaving the marker in place keeps the count while the alert is off, so once it is switched on
  // an overdue account is told at the next check.
  if (!on) return;
  if (host_.displayNoScheduledJobsAlert) host_.displayNoScheduledJobsAlert(account);
  std::error_code ignored;
  // Without this the notice would come back at every check; now the next check writes a new date
  // and the full limit must pass again.
  std::filesystem::remove(*marker, ignored);
}

}  // namespace velmor::daemon
