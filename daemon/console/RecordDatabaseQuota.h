// The used quota of an account of the older kind, from its record database: the recorded bytes (of a
// merged copy when change files wait) in mebibytes, stored scrambled as "%lf" in the account's quota file
// beside the total quota, which is copied through. Stateless; safe to call from any thread (the run's).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class RecordDatabaseQuota {
 public:
  // The quota file with "TOTALQUOTASIZE" and "USEDQUOTASIZE" as numbers (0 when missing; a used value
  // of 0 or less reads 0); both 0 when the file is missing or unreadable.
  static platform::PlistDict getQuotaDetailsForUser(std::string_view account);
  // Writes both values into the quota file (created from the given dictionary when missing): the total
  // as given, a number scrambled as "%lf" text; the used value never below 0, scrambled.
  static void updateQuotaDetails(const platform::PlistDict& details, std::string_view account);
  // Recomputes the used quota of the account. Nothing happens without a record database, and an
  // unreadable one keeps the old value.
  static void updateLDBforSize(std::string_view account);
  // Merges a copy of the record database and its waiting change files in T; true when T holds one.
  static bool doLocalMerge(std::string_view account);
  static void removeLocalMergeFiles(std::string_view account);

  // A stored quota value as a number: a number as it is, a text unscrambled (a plain numeric text too).
  static double quotaNumber(const platform::PlistValue* value);
};

}  // namespace velmor::daemon
