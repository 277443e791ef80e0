// What an older job leaves once its record is made: the record joins the day's log index of the profile
// (the one locked index writer: every record is kept, values escaped, the folder taken from the profile's
// own home and written as that user), the session log and the day's records go to the machine's log folder
// on the server through a session-log writer staged in the account's root-only folder, the counts are kept
// beside them, a storage-service account's online backup is summed up for the account service, and the
// admin console and the monitors hear how the job ended. The job's session log is copied for the upload,
// never moved out of the user's home. Holds only values fixed at construction; calls from one thread at a
// time (the job's queue); the uploads and the summary post run on queues of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/ClientOnlineLogController.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileLogFolder.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyJobRecord.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyBackupSessionFiles;

class LegacyJobLogs {
 public:
  static constexpr int kTagMonitor = 100;
  static constexpr const char* kServerLogFolder = "/backup_restore_logs_do_not_delete/%@/";
  static constexpr const char* kEjectedNote =
      "\n\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.";
  // The largest session log copied for the upload.
  static constexpr std::size_t kSessionCopyLimit = 64 * 1024 * 1024;

  // The job as it ended.
  struct Job {
    OperationProfile profile;
    std::string account;
    ClientUser user;
    // The account is a sub-account (a copied ClientUser does not carry it).
    bool subAccount = false;
    // The storage utility the job ran.
    std::string executable;
    bool restore = false;
    bool continuous = false;
    bool local = false;
    bool cutoff = false;
    bool cancelled = false;
    bool diskEjected = false;
    std::int64_t totalFiles = 0;
    std::int64_t inSync = 0;
    std::int64_t successes = 0;
    std::uint64_t backedUpBytes = 0;
    // The message the record was made from.
    std::optional<std::string> finalMessage;
    // The job's session log; empty without one.
    std::string sessionLogPath;
    // The job's start as the session logs write a time.
    std::string startText;
    // The account's multiple-computer folder name; empty when it has none.
    std::string multiplePcFolder;
    std::vector<std::string> ejectedVolumes;
  };

  // The queues may be given by tests; nullptr means the process's shared ones.
  LegacyJobLogs(LegacyHost& host, std::shared_ptr<platform::Clock> clock,
                std::shared_ptr<platform::DispatchQueue> dashboardQueue = nullptr);

  // The final message of a job that ran to its end: by its outcome (0 success, 1 success with failures,
  // else failure) "Backup completed successfully.", "Backup completed successfully*." or "Backup failed.", a
  // restore's the same with "Restore".
  static std::string outcomeText(bool restore, int operationStatus);
  // The machine's folder on the server: the multiple-computer folder, else the server name of the machine,
  // without a final "_MAC"; nullopt when that is not one plain folder name.
  static std::optional<std::string> machineFolderName(std::string_view multiplePcFolder,
                                                      std::string_view machineName);
  // The day index's file name: "MM-dd-yyyy.xml", a continuous backup's "MM-dd-yyyy_cdp.xml".
  static std::string dayLogName(std::chrono::system_clock::time_point now, bool continuous);
  // The details the day's record shows: "backupSize", "alertString" (a final status that is neither a
  // success nor a cancel, with a message), "totalfiles".
  static platform::PlistDict details(const LegacyJobRecord::Record& record, const Job& job);
  // The record as the day's index keeps it, ending with the index's closing tag: the date in the viewers'
  // form, the kind as its number, the counts, the session log, the duration and the details.
  static std::string dayLogRecord(const LegacyJobRecord::Record& record, const Job& job,
                                  const platform::PlistDict& details, const std::string& sessionLogsFolder,
                                  std::string_view endText, std::chrono::system_clock::time_point now);

  // Adds the record to the profile's day index and the end time to the job's session log.
  ProfileLogFolder::Status appendXmlSessionLogToLogXML(const LegacyJobRecord::Record& record, const Job& job,
                                                       const platform::PlistDict& details,
                                                       LegacyBackupSessionFiles* session);
  // Stages the record and a copy of the session log in the account's upload folder for machine folder M
  // and queues their upload; records the upload's time there.
  void uploadForMPC(const std::string& machineFolder, const LegacyJobRecord::Record& record, const Job& job,
                    LegacyBackupSessionFiles* session);
  // Everything after the record is made (the console's progress channel is the caller's to end; its
  // backup-status channel is told here).
  void uploadSessionLog(const LegacyJobRecord::Record& record, const Job& job,
                        LegacyBackupSessionFiles* session);

  // Waits until the uploads and summary posts started so far have ended (tests).
  void waitForUploads();

 private:
  LegacyHost& host_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::DispatchQueue> dashboardQueue_;
  // The uploads under way; each writer lives until its upload has ended, so ended ones drop out.
  std::vector<std::weak_ptr<ClientOnlineLogController>> writers_;
};

}  // namespace velmor::daemon
