// The end of an older operation's logs: the last successful online backup's time, the upload record and its
// summary, the session log and the day's log staged in the account's root-only folder and uploaded by the
// session-log writer into the account's log folder on the server, and after an online backup the summary
// post to the account web service, which runs on a serial queue of its own, never on the caller's thread.
// The password reaches the post only through the service's request (HTTPS, form values encoded, never
// traced). Holds only values fixed at construction; safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/ClientOnlineLogController.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/legacy/LegacyKind.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacySessionUpload {
 public:
  static constexpr const char* kServerLogFolder = "/backup_restore_logs_do_not_delete/%@";
  static constexpr const char* kTrashNote =
      "\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup "
      "set items during backup. These files will be included in the 'Files already present' count.!!!\n";

  // What the operation did and for whom.
  struct Run {
    // "opType", "FileCount", "totalSize", "SuccessCount", "SuccessSize", "AlreadyPresent", "FailureCount".
    platform::PlistDict details;
    // The account type the registry reports (0 storage service, 1 and 2 dedup, 3 rsync).
    int accountType = 0;
    // The controller's machine folder name ("/" + name for an online backup) and a dedup device's nick name.
    std::string mpcName;
    std::string nickName;
  };

  // The dashboard queue may be given by tests; nullptr means the process's shared one.
  LegacySessionUpload(LegacyKindFacts kind, std::shared_ptr<platform::Clock> clock,
                      std::shared_ptr<platform::DispatchQueue> dashboardQueue = nullptr);

  // The summary text of the upload record: the "Ref" part, then for "Backup" the count lines.
  static std::string summaryText(const Run& run, std::string_view userName, std::string_view status,
                                 std::string_view startTime, std::chrono::system_clock::time_point now);
  // The upload record of the run.
  static std::string uploadRecord(const Run& run, std::string_view userName, std::string_view status,
                                  std::string_view startTime, const std::optional<std::string>& sessionFile,
                                  std::chrono::system_clock::time_point now);
  // The machine folder without a final "_MAC"; a dedup restore's nick name instead. nullopt when what is left
  // (without a leading "/") is not one plain path component.
  std::optional<std::string> serverFolderName(const Run& run) const;

  // The whole end step. Hands the writer the account (password and key in the forms the utility takes), stages
  // and uploads unless the operation is a local one, and returns the captured session file path for the day's
  // record (nullopt: "No File"). A finished upload is not waited for.
  std::optional<std::string> sessionLogsUploadWithOperationsDetails(
      const Run& run, const std::shared_ptr<ClientOnlineLogController>& writer, const ClientUser& user);

  // Waits until the summary posts handed to the queue so far have ended (tests).
  void waitForDashboard();

 private:
  LegacyKindFacts kind_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchQueue> dashboardQueue_;
};

}  // namespace velmor::daemon
