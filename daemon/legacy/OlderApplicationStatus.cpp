#include "daemon/legacy/OlderApplicationStatus.h"

#include <sys/stat.h>

#include "daemon/engine/ConfiguredPath.h"
#include "daemon/scheduler/SchedulerFiles.h"

namespace velmor::daemon {

bool OlderApplicationStatus::shouldExecuteBackupForUser(std::string_view account,
                                                        const std::function<bool()>& applicationRunning) {
  const auto file = ConfiguredPath::forKey("ApplicationStatusPath");
  if (!file) return true;
  struct stat st {};
  if (::lstat(file->c_str(), &st) != 0) {
    SchedulerFiles::writeRootDictionary(*file, {});
    return true;
  }
  // Only root's own file may hold a backup back: a file others could write is not heard.
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  const auto status = SchedulerFiles::rootDictionary(*file);
  if (!status) return true;
  const auto entry = status->find(kInteractiveBackupKey);
  if (entry == status->end() || entry->second.stringValue() != account) return true;
  return !(applicationRunning && applicationRunning());
}

}  // namespace velmor::daemon
