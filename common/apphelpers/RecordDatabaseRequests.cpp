#include "common/apphelpers/RecordDatabaseRequests.h"

#include <sys/stat.h>

#include "common/foundation/RecordDatabaseQueue.h"

namespace velmor {

RecordDatabaseRequests::RecordDatabaseRequests(std::string requestFilePath, std::function<std::string()> userName,
                                               std::function<std::vector<std::string>()> backupSet, Trace trace)
    : requestFilePath_(std::move(requestFilePath)),
      userName_(std::move(userName)),
      backupSet_(std::move(backupSet)),
      trace_(std::move(trace)) {}

bool RecordDatabaseRequests::notifyDaemonWithOpCode(std::string_view opCode,
                                                     const std::optional<std::vector<std::string>>& forbackupset) {
  const std::string account = userName_ ? userName_() : std::string();
  if (account.empty()) return false;
  struct stat st {};
  if (::lstat(requestFilePath_.c_str(), &st) != 0) {
    if (trace_) trace_("notifyDaemonWithOpCode: the record-database request file is missing; " + std::string(opCode) + " not queued");
    return false;
  }
  std::vector<std::string> paths;
  if (opCode == "bckp" || opCode == "dscn") paths = forbackupset ? *forbackupset : backupSet_ ? backupSet_() : paths;
  // The file exists (checked above), so a damaged one may be replaced by the new content.
  const bool queued = RecordDatabaseQueue::queueAccountInFile(requestFilePath_, account, opCode, paths, true);
  if (!queued && trace_) trace_("notifyDaemonWithOpCode: the record-database request file could not be changed");
  return queued;
}

}  // namespace velmor
