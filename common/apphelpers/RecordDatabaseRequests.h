// The application's requests to the daemon's record-database poll: it queues the signed-in account in the
// shared request file (root:velmor 0660, made by the daemon at start) with the one rule the daemon's own
// writer follows. The application creates nothing in the daemon's folders: a missing file is traced and
// the request dropped. Only from the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class RecordDatabaseRequests {
 public:
  using Trace = std::function<void(const std::string&)>;

  // userName: the signed-in account; backupSet: the backup screen's current set (for "bckp" without a list).
  RecordDatabaseRequests(std::string requestFilePath, std::function<std::string()> userName,
                         std::function<std::vector<std::string>()> backupSet, Trace trace);

  // Queues the account with the op code ("bckp", "dscn", "quta"); an account already queued keeps its entry.
  // True when the file now lists the account.
  bool notifyDaemonWithOpCode(std::string_view opCode, const std::optional<std::vector<std::string>>& forbackupset);

 private:
  std::string requestFilePath_;
  std::function<std::string()> userName_;
  std::function<std::vector<std::string>()> backupSet_;
  Trace trace_;
};

}  // namespace velmor
