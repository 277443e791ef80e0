// The schedule window's own table of configuration paths by number: each number names a resource key whose
// value is given as it is, as a standardized path, or (the backup-set file) filled with the home folder so
// one placeholder stays for the account name. Unknown numbers give "". Stateless beyond its lookup.
#pragma once

#include <functional>
#include <string>

namespace velmor::monitor {

class SchedulerPathTable {
 public:
  // lookup gives a resource key's value (the key itself when there is none); home fills the backup-set file.
  SchedulerPathTable(std::function<std::string(const std::string&)> lookup, std::string home);

  // `pathForApplicationFile:`.
  std::string pathForApplicationFile(int id) const;

  static constexpr int kLoginDetails = 2, kSchedulerState = 4, kApplicationRootFolder = 9, kApplicationPreferenceFile = 14,
                       kBackupSet = 15, kMultiplePCState = 16, kScheduleArchive = 34;

 private:
  std::function<std::string(const std::string&)> lookup_;
  std::string home_;
};

}  // namespace velmor::monitor
