// What a backup's manager hands the account's listing updater (online) or destination index updater
// (local): each file that reached 100 percent, the end of the engines and, for a local backup, the last
// batch. The daemon binds the updater to the backup when it hands out the feed. Implementations are safe
// to call from any thread; a feed lives no longer than its backup's manager.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/db/RecordsWriteProblem.h"
#include "common/foundation/VelmorUserData.h"

namespace velmor::daemon {

// The backup an updater is bound to.
struct BackupListingContext {
  VelmorUserData account;
  std::string profile;
  int operationType = 0;  // 0 online, 1 local
  int serverType = 0;     // 0 storage service, 3 rsync
  int startType = 0;      // 2 continuous protection
  std::string localBackupDrivePath;  // local backups: the destination volume's folder
};

class BackupListingFeed {
 public:
  virtual ~BackupListingFeed() = default;
  // The progress copy of one finished file ("filename"; a local backup uses the whole record).
  virtual void addBackedUpFile(const nlohmann::json& record) = 0;
  // The backup's engines are done. Online: a successful run is marked finished and, except for rsync
  // accounts, everything pending goes to the file database before this returns. Local: the destination
  // no longer receives files.
  virtual void backupDidComplete(bool success) = 0;
  // Local backups: the files still pending are written to the destination's index before this returns.
  virtual void addFilesToDB() = 0;

  // Online, once the engines are done: the backed-up files whose records the file database did not take,
  // and why; nullopt when it took every one.
  virtual std::optional<UnrecordedFiles> unrecordedFiles() const { return std::nullopt; }
};

}  // namespace velmor::daemon
