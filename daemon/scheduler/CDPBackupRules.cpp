#include "daemon/scheduler/CDPBackupRules.h"

#include "daemon/scheduler/FolderPath.h"

namespace velmor::daemon {

std::optional<std::chrono::seconds> CDPBackupRules::tickPeriod(long long frequency) {
  if (frequency < 1 || frequency > 3600) return std::nullopt;
  const long long seconds = (frequency == 1 ? 30 : 60) * frequency;
  if (seconds < 1 || seconds > 3600) return std::nullopt;
  return std::chrono::seconds(seconds);
}

bool CDPBackupRules::doesExistInBackupSet(const std::string& path, const std::vector<std::string>& backupSet) {
  for (const auto& entry : backupSet) {
    if (!entry.empty() && FolderPath::CompareFolder(path, entry) == 0) return true;
  }
  return false;
}

bool CDPBackupRules::checkAnyScheduleJobNow(const std::vector<VelmorScheduleItem>& items,
                                            std::chrono::system_clock::time_point now) {
  for (const auto& item : items) {
    if (item.scheduleType() != 0) continue;
    if (item.status() == VelmorScheduleItem::kInProgress) return true;
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(item.scheduleTime() - now).count();
    if (item.scheduleTime() > now && minutes >= 1 && minutes <= 4) return true;
  }
  return false;
}

}  // namespace velmor::daemon
