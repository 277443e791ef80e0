/*
 * Tells whether a name has an item in the schedule archive. Both public queries pass anyItemNamed
 * a function that picks the name to compare, and it reads the archive afresh on each call, so
 * nothing is cached between calls. An empty path, a failed read and a scan without a match all
 * give false, so a caller can't tell them apart.
 */
#include "daemon/core/ScheduleQueries.h"

#include "common/foundation/ScheduleArchive.h"
#include "daemon/core/DaemonPathTable.h"
#include "daemon/engine/ConfiguredPath.h"

namespace velmor::daemon {
namespace {

// Whether any schedule item's chosen name equals the given one exactly.
template <typename NameOf>
bool anyItemNamed(std::string_view name, const std::string& archivePath, NameOf nameOf) {
  if (archivePath.empty()) return false;
  const auto entries = ScheduleArchive::read(archivePath);
  if (!entries) return false;
  for (const auto& item : ScheduleArchive::items(*entries))
    if (nameOf(item) == name) return true;
  return false;
}

}  // namespace

std::string ScheduleQueries::defaultArchivePath() {
  return ConfiguredPath::forKey("SchedulerSettingsFile").value_or(std::string());
}

bool ScheduleQueries::isScheduleExistForUser(std::string_view name, const std::string& archivePath) {
  return anyItemNamed(name, archivePath, [](const VelmorScheduleItem& item) { return item.username(); });
}

bool ScheduleQueries::isScheduleExistForBackupFailedUser(std::string_view account, const std::string& archivePath) {
  // Asked once before the scan, so every item of one lookup is compared on the same field.
  const bool velmorNames = DaemonPathTable::isVelmorApplication();
  return anyItemNamed(account, archivePath, [velmorNames](const VelmorScheduleItem& item) {
    return velmorNames ? item.velmorUserName() : item.username();
  });
}

}  // namespace velmor::daemon
