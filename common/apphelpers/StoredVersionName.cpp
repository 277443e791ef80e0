#include "common/apphelpers/StoredVersionName.h"

#include <cstdio>

namespace velmor {

std::optional<std::string> StoredVersionName::nameForVersion(std::string_view name, std::int64_t version) {
  if (version < 0 || version > kHighestVersion) return std::nullopt;
  std::string out(name);
  if (version == 0) return out;
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(version));
  out += "_DKVER";
  out += digits;
  return out;
}

std::optional<std::string> StoredVersionName::nameForVersion(std::string_view name,
                                                             std::string_view versionText) {
  if (versionText.empty()) return std::nullopt;
  std::int64_t version = 0;
  for (const char c : versionText) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past the highest version the exact value no longer matters; stopping there keeps long texts from
    // overflowing.
    if (version <= kHighestVersion) version = version * 10 + (c - '0');
  }
  return nameForVersion(name, version);
}

}  // namespace velmor
