/*
 * Turns a due item into a job for the older driver. start first reads the item's paths through
 * referenceSet, then fills a restore or a backup job from the item's fields and passes it to the
 * matching function given at construction. No set means no job, and the answer of that function is
 * the answer of start.
 */
#include "daemon/legacy/OlderScheduledJobStart.h"

#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"

namespace velmor::daemon {

OlderScheduledJobStart::OlderScheduledJobStart(std::function<bool(const LegacyBackupJob&)> backup,
                                               std::function<bool(const LegacyRestoreJob&)> restore)
    : backup_(std::move(backup)), restore_(std::move(restore)) {}

std::optional<std::vector<std::string>> OlderScheduledJobStart::referenceSet(const VelmorScheduleItem& item) {
  const auto profile = OperationProfile::forName(item.profileName());
  if (!profile || profile->home.empty()) return std::nullopt;
  const std::string& file = item.processReferenceFile();
  // Only a file inside the profile's own home, with no step out of it.
  const std::string home = profile->home.back() == '/' ? profile->home : profile->home + "/";
  // The closing slash keeps a home of /Users/ann from matching /Users/anna/set.plist.
  if (!file.starts_with(home) || file.find("/../") != std::string::npos || file.ends_with("/..")) return std::nullopt;
  const auto list = ProfileFileReader::readPropertyList(*profile, file, ProfileFileReader::Owners::UserOnly);
  if (!list || !list->asArray()) return std::nullopt;
  std::vector<std::string> paths;
  // Entries that are not text, or are empty, are skipped. A list with none left gives an empty
  // set, not nullopt, so start still hands its job on.
  for (const auto& entry : *list->asArray())
    if (const auto* path = entry.asString(); path && !path->empty()) paths.push_back(*path);
  return paths;
}

bool OlderScheduledJobStart::start(const std::string& account, const std::string&, const VelmorScheduleItem& item) {
  const auto set = referenceSet(item);
  if (!set) {
    DKBackupProgressLogger::progressLogger().logScheduleTrace(
        "The reference file of the scheduled job of " + account + " does not read", true);
    return false;
  }
  if (item.scheduleType() == 1) {
    LegacyRestoreJob job;
    job.profile = item.profileName();
    job.account = item.velmorUserName();
    job.desktopNotices = item.displayDesktopNotification();
    job.scheduleTime = item.scheduleTime();
    job.handedOver = true;
    // The flag after the path is true for a closing slash: "/a/b/" gives true, "/a/b" false.
    for (const std::string& path : *set) job.restoreSet.push_back({path, !path.empty() && path.back() == '/', 0});
    // An empty function counts as a job that could not start.
    return restore_ && restore_(job);
  }
  LegacyBackupJob job;
  job.profile = item.profileName();
  job.account = item.velmorUserName();
  job.backupSet = *set;
  job.continuous = false;
  job.local = item.backupType() == 1;
  job.scheduleTime = item.scheduleTime();
  // The start path holds the job state for this job.
  job.handedOver = true;
  job.desktopNotices = item.displayDesktopNotification();
  // Both halves must hold: a daily item of backup type 1 gets the rule, a daily item of type 2
  // does not.
  job.batteryRule = (item.frequency() == VelmorScheduleItem::kDaily || item.frequency() == VelmorScheduleItem::kSelectedDays) &&
                    item.backupType() <= 1;
  return backup_ && backup_(job);
}

}  // namespace velmor::daemon
