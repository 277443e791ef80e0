// The read-only texts of the older job's notices: the account's quota figures and a notice's text fields.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/console/RecordDatabaseQuota.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "daemon/legacy/LegacyNotices.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace legacy_notice_info_detail {

// A figure as "%lf" prints it, read back: six decimals.
double sixDecimals(double value) {
  // 12.3456789 becomes "12.345679" and comes back as 12.345679.
  char text[64];
  std::snprintf(text, sizeof text, "%lf", value);
  return std::strtod(text, nullptr);
}

std::uint64_t megabytesToBytes(double megabytes) {
  // Written as a negation so that NaN gives 0 too, along with zero and negative figures.
  if (!(megabytes > 0)) return 0;
  const double bytes = megabytes * 1048576.0;
  // Converting a double beyond the 64-bit range is undefined, so figures from 1.8e19 up stop at a
  // constant just under 2^64 (about 1.845e19). 2 MB gives 2097152.
  return bytes >= 1.8e19 ? std::uint64_t{18'000'000'000'000'000'000ull} : static_cast<std::uint64_t>(bytes);
}

// The next-run sentence for a start at `start`.
std::string nextRunSentence(std::chrono::system_clock::time_point now,
                            std::chrono::system_clock::time_point start) {
  // Whole minutes, cut towards zero: a start 59 seconds away gives 0. A start already past gives
  // zero or negative parts, and both end in the "immediately" sentence.
  const long long minutes = std::chrono::duration_cast<std::chrono::minutes>(start - now).count();
  const long long days = minutes / 1440;
  // 3000 minutes are 2 days and a rest of 120; the rest is used only when there are no whole days.
  const long long rest = minutes % 1440;
  const std::time_t clock = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&clock, &local);
  const long long year = (local.tm_year + 1900) % 4 == 0 ? 366 : 365;
  char text[96];
  // Runs from the largest unit down and the first match wins, dropping what is smaller: 400 days
  // in a 365-day year read 1.1 years, 45 days read 1 month, 90 minutes read 1 hour.
  if (days >= year)
    std::snprintf(text, sizeof text, "Backup job will start in next %.1f year(s) ",
                  static_cast<double>(days) / static_cast<double>(year));
  else if (days >= 30)
    std::snprintf(text, sizeof text, "Backup job will start in next %lld month(s) ", days / 30);
  else if (days == 1)
    std::snprintf(text, sizeof text, "Backup job will start in next %lld day", days);
  else if (days >= 2)
    std::snprintf(text, sizeof text, "Backup job will start in next %lld day(s)", days);
  else if (rest == 60)
    std::snprintf(text, sizeof text, "Backup job will start in next %lld hour", 1LL);
  else if (rest > 60)
    std::snprintf(text, sizeof text, "Backup job will start in next %lld hour(s)", rest / 60);
  else if (rest >= 1)
    std::snprintf(text, sizeof text, "Backup job will start in next %lld minute(s)", rest);
  else
    return "Backup job will start immediately";
  return text;
}

}  // namespace legacy_notice_info_detail

using namespace legacy_notice_info_detail;

platform::PlistDict LegacyNotices::getQuotaDetailsOfNextScheduledUser(std::string_view account) {
  platform::PlistDict details = RecordDatabaseQuota::getQuotaDetailsForUser(account);
  // Both figures are present as doubles afterwards; one missing from the record becomes 0.
  for (const char* key : {"TOTALQUOTASIZE", "USEDQUOTASIZE"}) {
    const auto found = details.find(key);
    details[key] = sixDecimals(found == details.end() ? 0.0 : found->second.doubleValue());
  }
  return details;
}

platform::PlistDict LegacyNotices::notificationInfoForMessage(std::string_view message,
                                                              const std::vector<VelmorScheduleItem>& items,
                                                              std::string_view scheduleAccount,
                                                              double totalMB, double usedMB,
                                                              std::chrono::system_clock::time_point now) {
  long percent = 0;
  // Without a positive total the share stays 0, which avoids the division. 512 of 2048 MB gives
  // 25, and 1200 of 1000 MB is held at 100.
  if (totalMB > 0) percent = std::clamp(std::lround(usedMB / totalMB * 100.0), 0L, 100L);
  // These defaults stay when there is no next item or the next one is an immediate job, which gets
  // no next-run sentence.
  std::string title = "No scheduled backup job(s)";
  std::string when;
  if (const auto next = ScheduleNoticeTexts::nextScheduledItem(items, now);
      next && next->frequency() != VelmorScheduleItem::kImmediate) {
    const std::string sentence = nextRunSentence(now, next->scheduleTime());
    // The next job may belong to another account than the one shown, and then the title names that
    // account.
    title = next->velmorUserName() != scheduleAccount
                ? platform::format("%@ for the account '%@'.", sentence, next->velmorUserName())
                : platform::format("Your %@.", sentence);
    when = DKUtility::localTimeText(next->scheduleTime(), "%b %d, %Y %I:%M:%S %p");
  }
  // Every key is present in each result; Subtitle3 is an empty text when no start time was found,
  // so a reader need not test for it.
  return {
      {"Message", std::string(message)},
      {"Title", title},
      {"Subtitle1", "Account Name       : " + std::string(scheduleAccount)},
      {"Subtitle2",
       "Quota Information : " + DKUtility::quotaUsedFormatedSizeAsString(megabytesToBytes(usedMB)) +
           " Out Of " + DKUtility::formatedFileSizeAsStringWithDecimalTruncated(megabytesToBytes(totalMB))},
      {"Subtitle3", when.empty() ? std::string() : "Scheduled Time     : " + when},
      {"UsedQuota", " " + std::to_string(percent)}};
}

}  // namespace velmor::daemon
