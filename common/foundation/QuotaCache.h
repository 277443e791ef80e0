// An account's quota cache: a property list with "TOTALQUOTASIZE" and "USEDQUOTASIZE" in MB, each stored as
// the scrambled "%lf" text of the number (the file's stored form, read by the daemon too). Readers accept a
// number, a plain numeric text or the scrambled text. Changes are locked read-modify-writes; the daemon
// alone writes the file, root's and readable by the account's desktop programs, which send it their
// figures. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor {

class QuotaCache {
 public:
  static constexpr const char* kTotalKey = "TOTALQUOTASIZE";
  static constexpr const char* kUsedKey = "USEDQUOTASIZE";
  // The total of a cache that has none.
  static constexpr double kDefaultTotalMB = 5120;

  struct Figures {
    double totalMB = 0;
    double usedMB = 0;
    bool operator==(const Figures&) const = default;
  };

  // A stored value as a number; 0 for none.
  static double quotaNumber(const platform::PlistValue* value);
  // The cache's figures: a missing total reads 5120, a missing, zero or negative used value 0; {0, 0} when
  // the file is missing or unreadable.
  static Figures read(const std::string& path);
  // Whether the cache file holds at least one of the two keys; nullopt when it is missing or unreadable.
  static std::optional<bool> hasFigures(const std::string& path);
  static std::string scrambled(double value);

  // The figures as the older job reads them: {0, 0} for a missing or unreadable file, 0 for a missing key,
  // a used value below 0 raised to 0, the total as stored (also when negative).
  static Figures readStored(const std::string& path);
  // Stores both figures as numbers (used never below 0) in the scrambled "%lf" text every reader takes,
  // creating the file when missing and keeping its other keys. Any total is stored, 0 and below too.
  // False when nothing was written.
  static bool update(const std::string& path, const Figures& figures);
};

}  // namespace velmor
