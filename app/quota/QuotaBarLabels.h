// What the quota area shows for an answer: the label's text, the indicator's percentage and whether the
// storage-full warning is due, by the account's plan and kind. Every size is a byte count. Percentages are
// 0 for a total of 0 or less. Pure functions; texts localized.
#pragma once

#include <optional>
#include <string>

namespace velmor::app {

struct QuotaAccountKind {
  std::string planType;  // "MobileOnly", "Unlimited", ...
  bool subAccount = false;
  bool storageService = false;
  bool business = false;
};

struct QuotaDrawing {
  std::string label;
  std::optional<int> percent;  // none: the indicator keeps its value
  bool quotaExceeded = false;  // the storage-full warning is due
  bool operator==(const QuotaDrawing&) const = default;
};

class QuotaBarLabels {
 public:
  static int percentage(double usedBytes, double totalBytes);
  // Plans that show the used space alone: mobile-only, unlimited and a storage-service sub-account.
  static bool showsUsedSpaceOnly(const QuotaAccountKind& account);

  // The quota script's answer; a zero used or total is taken from the stored storage-service figures.
  static QuotaDrawing fromQuotaReply(const QuotaAccountKind& account, double replyUsed, double replyTotal,
                                     double storedUsed, double storedTotal);
  // The quota script failed: the stored figures, or nothing when both are zero. Never warns.
  static std::optional<QuotaDrawing> fromStoredFigures(const QuotaAccountKind& account, double storedUsed,
                                                       double storedTotal);
  // The storage utility failed: the account's quota cache.
  static QuotaDrawing fromCache(const QuotaAccountKind& account, double used, double total);
  // The web service's answer for a private-cloud account.
  static QuotaDrawing fromRestReply(double replyUsed, double storedUsed);

  static std::string usedSpace(double usedBytes);
  static std::string usedOf(double usedBytes, double totalBytes);
  static std::string quotaOnly(double totalBytes);
};

}  // namespace velmor::app
