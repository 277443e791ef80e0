// The job start of the older runner: the item's backup (or restore) set, read from its reference file in the
// item's profile's home with that user's rights, goes to the older job driver as a scheduled job. A reference
// file outside that home, a link, another user's file or one that does not read starts nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/legacy/LegacyJobDriver.h"
#include "daemon/legacy/OlderScheduleStartPath.h"

namespace velmor::daemon {

class OlderScheduledJobStart : public OlderJobStart {
 public:
  OlderScheduledJobStart(std::function<bool(const LegacyBackupJob&)> backup,
                         std::function<bool(const LegacyRestoreJob&)> restore);

  bool start(const std::string& account, const std::string& userAtServer, const VelmorScheduleItem& item) override;

  // The paths the item's reference file lists; nullopt when it is refused or does not read.
  static std::optional<std::vector<std::string>> referenceSet(const VelmorScheduleItem& item);

 private:
  std::function<bool(const LegacyBackupJob&)> backup_;
  std::function<bool(const LegacyRestoreJob&)> restore_;
};

}  // namespace velmor::daemon
