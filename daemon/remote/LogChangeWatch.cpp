#include "daemon/remote/LogChangeWatch.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace velmor::daemon {

std::optional<std::string> LogChangeWatch::logFolder(const OperationProfile& profile) {
  const auto folder = ConfiguredPath::forKey("SessionLogsFolderPath", {profile.home});
  if (!folder) return std::nullopt;
  return platform::Paths::join(*folder, "LOGXML");
}

bool LogChangeWatch::isWithinLast10Secs(std::chrono::system_clock::time_point date,
                                        std::chrono::system_clock::time_point now) {
  return date >= now - kWindow && date <= now;
}

bool LogChangeWatch::shouldQueueLogRecord(const std::string& folder, std::chrono::system_clock::time_point now,
                                          const OperationProfile& profile) {
  namespace fs = std::filesystem;
  platform::FileIdentity::User user{profile.uid, profile.gid, {}};
  if (auto known = platform::FileIdentity::User::forName(profile.name); known && known->uid == profile.uid) user = *known;
  const platform::FileIdentity identity(user);
  if (!identity.ok()) return false;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return true;  // no folder: no logs to compare with, the record goes again
  bool any = false;
  std::size_t looked = 0;
  for (const fs::recursive_directory_iterator end; it != end && looked < kMaxEntries; it.increment(error), ++looked) {
    if (error) break;
    any = true;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    // A date the clock cannot hold is no recent one.
    const auto changed = velmor::DKUtility::timePointFromSeconds(info.st_mtim.tv_sec);
    if (!changed || *changed > std::chrono::system_clock::time_point::max() - std::chrono::seconds(1)) continue;
    if (isWithinLast10Secs(*changed + std::chrono::nanoseconds(info.st_mtim.tv_nsec), now)) return true;
  }
  return !any;
}

}  // namespace velmor::daemon
