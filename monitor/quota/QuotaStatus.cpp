/*
 * Holds the rule that turns quota figures and schedule state into an image, a tooltip and a blink
 * command. figuresOf() reads the figures from the quota file and gives nullopt when the total is
 * unknown; decide() then chooses by isOverQuota(). An outcome field left unset means "leave it as
 * it is". Nothing is stored here, so the caller has to pass in whether it is blinking and whether
 * the menu was opened.
 */
#include "monitor/quota/QuotaStatus.h"

#include <cmath>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/QuotaCache.h"
#include "platform/Format.h"

namespace velmor::monitor {

std::optional<QuotaStatus::Figures> QuotaStatus::figuresOf(const platform::PlistDict& quotaFile) {
  auto total = quotaFile.find(QuotaCache::kTotalKey);
  // A total of "0" is the service's unknown quota: the tick leaves the image and tooltip as they are.
  if (total == quotaFile.end() || (total->second.isString() && total->second.stringValue() == "0")) return std::nullopt;
  // A total that reads as no quota at all (a missing key, a scrambled zero) is as unknown: it would read as
  // over quota.
  const double totalMB = QuotaCache::quotaNumber(&total->second);
  // Written as a negation so that a NaN is rejected too, which "totalMB <= 0" would let through.
  if (!(totalMB > 0)) return std::nullopt;
  auto used = quotaFile.find(QuotaCache::kUsedKey);
  // A missing used value counts as 0, which leaves the whole total free.
  return Figures{totalMB, used == quotaFile.end() ? 0.0 : QuotaCache::quotaNumber(&used->second)};
}

// Rounding puts the limit at 10.5 MB left: 5120 - 5109.6 = 10.4 rounds to 10 and is over, while
// 5120 - 5109.5 = 10.5 rounds to 11 and is not. A total of 10 is over even with nothing used.
bool QuotaStatus::isOverQuota(const Figures& figures) { return std::lround(figures.totalMB - figures.usedMB) <= 10; }

std::string QuotaStatus::scheduleToolTip(const std::string& schedulesState,
                                         const std::optional<std::string>& nextScheduleTime) {
  // Tested first, so disabled schedules hide a next start time that is still known.
  if (schedulesState == "0") return DKLocalizedString("You have disabled all your scheduled job(s)");
  if (nextScheduleTime)
    return platform::format(DKLocalizedString("Your next scheduled job will start on %@"), *nextScheduleTime);
  return DKLocalizedString("You have no scheduled jobs");
}

std::string QuotaStatus::overQuotaToolTip(const std::string& applicationFullName) {
  return platform::format(
      DKLocalizedString("You have exceeded the allocated quota limit. For further backups you have to upgrade your "
                        "account. Click the 'Upgrade Storage' menu item to upgrade your %@ account."),
      applicationFullName);
}

QuotaStatus::Outcome QuotaStatus::decide(const Inputs& in) {
  Outcome out;
  if (!in.figures) return out;
  if (isOverQuota(*in.figures)) {
    if (!in.businessOrPersonal) {
      // Three cases: after the menu was opened image 3 is set directly, without a blink a start is
      // asked for, and a running blink is left alone.
      if (in.clickedAfterExceed)
        out.iconState = 3;
      else if (!in.blinking)
        out.blinking = Blinking::kStart;
      out.toolTip = overQuotaToolTip(in.applicationFullName);
    }
    if (!in.scheduledJobInProgress) out.toolTip = scheduleToolTip(in.schedulesState, in.nextScheduleTime);
    return out;
  }
  if (in.blinking) out.blinking = Blinking::kStop;
  // A pause image on show is kept; otherwise the item returns to image 0.
  if (!in.showsPauseImage) out.iconState = 0;
  // Type 1 names a restore; every other value, including the 0 that QuotaImage passes when the
  // host gives no type, reads as a backup.
  if (in.scheduledJobInProgress)
    out.toolTip = DKLocalizedString(in.scheduleOperationType == 1 ? "Scheduled Restore is in progress."
                                                                  : "Scheduled Backup is in progress.");
  else
    out.toolTip = scheduleToolTip(in.schedulesState, in.nextScheduleTime);
  return out;
}

}  // namespace velmor::monitor
