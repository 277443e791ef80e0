/*
 * Turns byte counts and the account's kind into the label's text, the percentage and the warning
 * mark. Each entry point serves one source of figures and settles which of them count, then shares
 * percentage() and the text builders. Zero is read as "not known", which is why a used figure of 0
 * gives the quota alone or a "Calculating" text instead of "0 used".
 */
#include "app/quota/QuotaBarLabels.h"

#include <cmath>
#include <cstdint>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor::app {
namespace quotalabelsdetail {

// Negative values and NaN become 0 first, as converting a negative size to an unsigned integer is
// undefined.
std::string size(double bytes) {
  return velmor::DKUtility::quotaUsedFormatedSizeAsString(static_cast<std::uint64_t>(bytes > 0 ? bytes : 0));
}

std::string filled(std::string pattern, std::initializer_list<std::string> values) {
  std::size_t from = 0;
  for (const std::string& value : values) {
    const std::size_t at = pattern.find("%@", from);
    if (at == std::string::npos) break;
    pattern.replace(at, 2, value);
    // The search goes on behind the inserted value, so a "%@" inside a value is not filled in
    // turn.
    from = at + value.size();
  }
  return pattern;
}

bool warns(const QuotaAccountKind& account, int percent) {
  return percent >= 100 && !account.subAccount && !account.business;
}

}  // namespace quotalabelsdetail

using quotalabelsdetail::filled;
using quotalabelsdetail::size;

// The comparisons are negated so that NaN also gives 0. Rounding is upwards: 1 used of 1000 gives
// 1, and 995 of 1000 gives 100, which already counts as full for warns(). The cap keeps the
// conversion to int in range when the total is tiny.
int QuotaBarLabels::percentage(double usedBytes, double totalBytes) {
  if (!(totalBytes > 0) || !(usedBytes > 0)) return 0;
  const double percent = std::ceil(usedBytes * 100.0 / totalBytes);
  return percent > 1e6 ? 1000000 : static_cast<int>(percent);
}

bool QuotaBarLabels::showsUsedSpaceOnly(const QuotaAccountKind& account) {
  return account.planType == "MobileOnly" || account.planType == "Unlimited" ||
         (account.subAccount && account.storageService);
}

std::string QuotaBarLabels::usedSpace(double usedBytes) {
  return filled(DKLocalizedString("Used space: %@"), {size(usedBytes)});
}

std::string QuotaBarLabels::usedOf(double usedBytes, double totalBytes) {
  return filled(DKLocalizedString("%@ of %@ used"), {size(usedBytes), size(totalBytes)});
}

std::string QuotaBarLabels::quotaOnly(double totalBytes) {
  return filled(DKLocalizedString("Quota: %@"), {size(totalBytes)});
}

QuotaDrawing QuotaBarLabels::fromQuotaReply(const QuotaAccountKind& account, double replyUsed, double replyTotal,
                                            double storedUsed, double storedTotal) {
  const double used = replyUsed != 0 ? replyUsed : storedUsed;
  const double total = replyTotal != 0 ? replyTotal : storedTotal;
  QuotaDrawing d;
  // Uses the merged figures, so the two may come from different sources: a reply of 600 used and
  // no total, with 1000 stored, gives 60. The label below is chosen by its own tests on the reply.
  d.percent = percentage(used, total);
  d.quotaExceeded = quotalabelsdetail::warns(account, *d.percent);
  if (showsUsedSpaceOnly(account))
    d.label = replyUsed != 0 ? usedSpace(replyUsed) : DKLocalizedString("Calculating Quota...");
  else if (replyUsed == 0)
    d.label = quotaOnly(storedTotal);
  else if (replyTotal == 0 && !account.subAccount)
    d.label = usedOf(storedUsed, storedTotal);
  else
    d.label = usedOf(replyUsed, replyTotal);
  return d;
}

std::optional<QuotaDrawing> QuotaBarLabels::fromStoredFigures(const QuotaAccountKind& account, double storedUsed,
                                                              double storedTotal) {
  if (storedUsed == 0 && storedTotal == 0) return std::nullopt;
  QuotaDrawing d;
  if (showsUsedSpaceOnly(account)) {
    // Reached with a stored total but no used figure; the percentage stays empty on this path, so
    // the indicator isn't touched.
    d.label = storedUsed != 0 ? usedSpace(storedUsed) : DKLocalizedString("Calculating Quota...");
    return d;
  }
  d.percent = percentage(storedUsed, storedTotal);
  d.label = storedUsed != 0 ? usedOf(storedUsed, storedTotal) : quotaOnly(storedTotal);
  return d;
}

QuotaDrawing QuotaBarLabels::fromCache(const QuotaAccountKind& account, double used, double total) {
  if (used < 0) used = 0;
  QuotaDrawing d;
  d.percent = percentage(used, total);
  d.quotaExceeded = quotalabelsdetail::warns(account, *d.percent);
  const bool usedOnlyPlan = account.planType == "MobileOnly" || account.planType == "Unlimited";
  if (used != 0)
    d.label = showsUsedSpaceOnly(account) ? usedSpace(used) : usedOf(used, total);
  else
    d.label = usedOnlyPlan || account.subAccount ? DKLocalizedString("Calculating Quota...") : quotaOnly(total);
  return d;
}

QuotaDrawing QuotaBarLabels::fromRestReply(double replyUsed, double storedUsed) {
  return {usedSpace(replyUsed != 0 ? replyUsed : storedUsed), std::nullopt, false};
}

}  // namespace velmor::app
