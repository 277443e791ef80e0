#include "common/foundation/QuotaCache.h"

#include <cstdlib>
#include <filesystem>

#include "common/foundation/StringExtensions.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"

namespace velmor {

double QuotaCache::quotaNumber(const platform::PlistValue* value) {
  if (!value) return 0;
  if (value->isInteger() || value->isReal()) return value->doubleValue();
  if (!value->isString()) return 0;
  const std::string& stored = value->stringValue();
  char* end = nullptr;
  // Older builds stored plain numbers; every other text is the scrambled form.
  const double plain = std::strtod(stored.c_str(), &end);
  if (!stored.empty() && end && *end == '\0') return plain;
  return std::strtod(decryptedString(stored).c_str(), nullptr);
}

std::string QuotaCache::scrambled(double value) { return encryptedString(platform::format("%lf", value)); }

QuotaCache::Figures QuotaCache::read(const std::string& path) {
  const auto root = platform::LockedPlist::read(path);
  if (!root) return {};
  const auto total = root->find(kTotalKey);
  const auto used = root->find(kUsedKey);
  const double usedMB = used == root->end() ? 0 : quotaNumber(&used->second);
  return {total == root->end() ? kDefaultTotalMB : quotaNumber(&total->second), usedMB > 0 ? usedMB : 0};
}

std::optional<bool> QuotaCache::hasFigures(const std::string& path) {
  const auto root = platform::LockedPlist::read(path);
  if (!root) return std::nullopt;
  return root->count(kTotalKey) > 0 || root->count(kUsedKey) > 0;
}

QuotaCache::Figures QuotaCache::readStored(const std::string& path) {
  const auto root = platform::LockedPlist::read(path);
  if (!root) return {};
  const auto total = root->find(kTotalKey);
  const auto used = root->find(kUsedKey);
  const double usedMB = used == root->end() ? 0 : quotaNumber(&used->second);
  return {total == root->end() ? 0 : quotaNumber(&total->second), usedMB > 0 ? usedMB : 0};
}

bool QuotaCache::update(const std::string& path, const Figures& figures) {
  std::error_code error;
  std::filesystem::create_directories(platform::Paths::parent(path), error);
  return platform::LockedPlist::update(path, [&](platform::PlistDict& root) {
    root[kTotalKey] = scrambled(figures.totalMB);
    root[kUsedKey] = scrambled(figures.usedMB > 0 ? figures.usedMB : 0);
  });
}

}  // namespace velmor
