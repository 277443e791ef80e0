// The session report of an online backup or restore: the operation's text session log and its record,
// handed to the per-operation session-log writer, which stages and uploads them to the account's storage;
// beside it "BackupTime.txt" and "FileCountInfo.plist" for the application, and the dashboard summary post.
// The upload folder lies in the account's root-owned folder ("RootUserFolder"), so these files are the
// daemon's, mode 0644, replaced atomically. Owned by the operation's logs controller; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/ClientOnlineLogController.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class OperationSessionReport {
 public:
  struct Account {
    std::string userName;
    std::string password;  // as stored (scrambled)
    std::string encodedPwd;
    std::string encodedPrivKey;
    std::string server;
    std::string port;
    std::string mpcName;
    std::int32_t serverType = 0;
    bool isZTSUser = false;
    bool isDefaultKey = false;
    // The registry's account type (1 and 2 deduplicating).
    int typeOfUser = 0;
  };

  explicit OperationSessionReport(std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // Gives the writer the account, the session folder "<RootUserFolder>/SessionUpload/Int", the times and
  // the utility. Nothing is prepared for an account name or computer folder name that cannot be a path
  // component; the report then stays empty.
  void initializeDesktopBackupReport(const Account& account, const std::string& profile,
                                     const std::string& startTime, const std::string& status,
                                     bool continuousProtection);
  bool isPrepared() const { return prepared_; }

  // One message of the report (dropped before the report is prepared).
  void append(std::string_view message);
  // The session log file written so far.
  std::optional<std::string> sessionFilePath() const;
  void setCdpcompllog(std::string text);
  void setStatus(std::string status);

  // Stages the report with its record for upload, into "<RootUserFolder>/SessionUpload/<computer>/", to the
  // server folder "/backup_restore_logs_do_not_delete/<computer>".
  void upload(std::string_view sessionRecord);

  // "BackupTime.txt": the end time ("LL/dd/yyyy hh:mm:ss a") as "MM/dd/yyyy hh:mm:ss a" for rsync accounts
  // (server type 3), else "yyyy-MM-dd HH:mm:ss"; "" when it does not parse.
  static std::string backupTimeText(std::string_view endTime, std::int32_t serverType);
  bool writeBackupTime(std::string_view endTime) const;
  // "FileCountInfo.plist": the detail name and the counts that are not 0.
  static std::string fileCountInfoPlist(std::string_view detailName,
                                        const VelmorCoreOperationStatsModel& stats);
  bool writeFileCountInfo(std::string_view detailName, const VelmorCoreOperationStatsModel& stats) const;

  // The dashboard summary: status letter "S" for "Success", "F" for "Failure", "C" otherwise.
  static std::string statusLetter(std::string_view status);
  bool sendDashboardSummary(std::string_view status, std::string_view detailName, std::string_view endTime,
                            const VelmorCoreOperationStatsModel& stats);

  ClientOnlineLogController& writer() { return writer_; }

 private:
  // "<RootUserFolder>/SessionUpload/<computer>", when the names allow it.
  std::optional<std::string> uploadFolder() const;

  ClientOnlineLogController writer_;
  Account account_;
  bool prepared_ = false;
};

}  // namespace velmor::daemon
