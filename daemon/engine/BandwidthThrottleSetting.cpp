#include "daemon/engine/BandwidthThrottleSetting.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/foundation/DKUtilityFiles.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

platform::PlistDict BandwidthThrottleSetting::preferencesForUser(
    const std::optional<platform::PlistDict>& list, std::string_view userName) {
  if (!list) return {};
  const auto it = list->find(std::string(userName));
  if (it != list->end()) {
    if (const auto* dict = it->second.asDict()) return *dict;
  }
  return *list;
}

std::string BandwidthThrottleSetting::getCurrentBandwidthThrottleValeKey(
    const platform::PlistDict& preferences, bool idle) {
  const auto it = preferences.find(std::string(kEnableKey));
  const bool enabled = it != preferences.end() && it->second.boolValue(false);
  if (!enabled) return std::string(kThrottleKey);
  return std::string(idle ? kIdleKey : kAutoPauseKey);
}

std::string BandwidthThrottleSetting::getBandwidthThrottleVale(const platform::PlistDict& preferences,
                                                               std::string_view key) {
  const auto it = preferences.find(std::string(key));
  if (it == preferences.end()) return std::string(kFullSpeed);
  std::string text = it->second.stringValue();
  return text.empty() ? std::string(kFullSpeed) : text;
}

std::optional<platform::PlistDict> BandwidthThrottleSetting::readPreferenceList(const std::string& path) {
  const auto fd = platform::SecureFile::openForReading(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return std::nullopt;
  const auto bytes = platform::SecureFile::readAll(fd.get(), platform::PlistLimits{}.maxBytes);
  if (!bytes) return std::nullopt;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

BandwidthThrottleSetting::Choice BandwidthThrottleSetting::currentChoice(
    const std::string& preferencePath, std::string_view userName, const std::string& idleStateFilePath) {
  const platform::PlistDict preferences = preferencesForUser(readPreferenceList(preferencePath), userName);
  const bool idle = !idleStateFilePath.empty() && DKUtility::isFileExists(idleStateFilePath);
  Choice choice;
  choice.key = getCurrentBandwidthThrottleValeKey(preferences, idle);
  choice.value = getBandwidthThrottleVale(preferences, choice.key);
  return choice;
}

}  // namespace velmor::daemon
