// Everything a person or the service later reads about one operation: the details log with its summary
// and error companion, the operation's record in the day's log index and the monitor's in-progress row,
// the session report with its upload, and at the end the result, the failure record of scheduled backups
// and the completion message to the clients. Owned by the operation's main controller, which calls it in
// the order of its methods below. Per-file lines may come from any thread: they pass the serial queue
// "LogSerialQueue" one at a time. The start and completion calls come from the operation's own thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/DailyLogIndex.h"
#include "daemon/engine/OperationDetailsLog.h"
#include "daemon/engine/OperationLogDetails.h"
#include "daemon/engine/OperationLogs.h"
#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/OpenOperationRecord.h"
#include "daemon/engine/OperationResultSummary.h"
#include "daemon/engine/OperationSessionReport.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "daemon/engine/VelmorLogsDataModel.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "daemon/engine/ConsoleDashboardPush.h"
#include "daemon/engine/ConsoleStatusPusher.h"
#include "daemon/engine/VelmorScheduleLogsController.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class EngineHost;

class VelmorOperationLogsController : public OperationLogs {
 public:
  // Message types of the logs' sends: the completion message and the in-progress row.
  static constexpr int kCompletionMessageType = 36;
  static constexpr int kInProgressRowType = 10;

  // host: the daemon's sends and neighbouring services; not owned, outlives the operation (nullptr sends
  // nothing).
  explicit VelmorOperationLogsController(EngineHost* host,
                                         std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~VelmorOperationLogsController() override;
  VelmorOperationLogsController(const VelmorOperationLogsController&) = delete;
  VelmorOperationLogsController& operator=(const VelmorOperationLogsController&) = delete;

  // The account record, the profile (its user and home from the details, else from the password
  // database), the operation's model and, for a restore, the restore set handed in: the start time, status
  // "Inprogress", the operation's names, location, code and set, and for online operations the session
  // report's preparation.
  void initializeLogsInfoWithUserData(const VelmorUserData& userData, const std::string& profile,
                                      const Details& andOpdata) override;
  // Whether files and folders missing at backup time count as failures.
  void setNotifySpecialFailureState(bool notify) override;
  // The details log with its header, the session report's opening, the in-progress row.
  void updateTaskStartStatusInLogFiles() override;
  // One line of the details log (and the session report), or with isError the text of an error for the
  // error companion; a flush writes what is collected.
  void updateProgressInLogsFileWithMsg(std::string_view msg, bool isError, bool isFlush) override;
  // A line, an error record for the error companion, or both. Safe from any thread; returns once the line
  // is buffered or written.
  void updateProgressInLogsFileWithMsg(std::optional<std::string_view> message,
                                       const VelmorOperationErrorDataModel* error, bool flush);
  // Keeps the first failed file for the result's explanation. Safe from any thread.
  void fileDidFail(const VelmorOperationErrorDataModel& error) override;
  void recordProgress(const OpenOperationRecord::Progress& progress, std::uint64_t sequence) override;
  // A progress message for the web console.
  void sendRemoteOperationProgressWithData(const nlohmann::json& message) override;
  void setIsPowerOffAfterScheduleJobCompletion(bool powerOff) override {
    logsDataModel_.setIsPowerOffAfterScheduleJobCompletion(powerOff);
  }
  // The operation's log record.
  VelmorLogsDataModel& logsDataModel() { return logsDataModel_; }
  // The end: completion status 0 success, 2 failed, 3 cancelled, and the completion message whose
  // "operationData" holds "statsData", "errorData" and "completionStatus". Writes every file, decides the
  // result, completes the message and sends it to the clients.
  void updateCompleteStatusInInLogFiles(int status, const nlohmann::json& withStatusData) override;

  // Read after the end (tests, notices).
  const VelmorCoreOperationStatsModel& operationStatsModel() const { return operationStatsModel_; }
  const std::optional<VelmorOperationErrorDataModel>& errorDataModel() const { return errorDataModel_; }
  const OperationLogDetails& operationDetails() const { return details_; }
  std::optional<std::string> pathForDetailsLogFile() const { return logsDataModel_.pathForDetailsLogFile(); }
  std::string logXmlFilePath() const;
  OperationSessionReport& sessionReport() { return sessionReport_; }

  // The completion message's "operationData" as the clients get it: "statsData" replaced by the texts the
  // clients show, "errorData" removed, "shouldShowDisplaySummary" added.
  nlohmann::json clientOperationData(const nlohmann::json& operationData) const;
  // Routing of the logs' sends: nothing for continuous protection; the monitor of the profile (the
  // operation's own without one) for scheduled operations and for types 1 and 10; the operation's profile's
  // application, while signed in to the account, for the completion message.
  void sendTCPMessageWithData(const nlohmann::json& message, int type,
                              std::optional<std::string_view> toProfile);

  // --- Scheduled-job notices ---
  // Hands the record and counts to the schedule logs controller, marks a cancelled account, then shows
  // the desktop notice and, with the flag, checks the e-mail.
  void setDataAndShowSchLogs(std::optional<std::string_view> error, bool WithDetails,
                             bool shouldDisplayEmailNotification);
  // The scheduler's entry for a job that did not run (the caller has set LogsUpdateType 1 or 5) and for
  // the failed-days notice (4), on a fresh controller. With shouldAddViewLogs the whole log of a failed
  // operation is written (its notices follow unless LogsUpdateType is 1); without it only the desktop
  // notice with the text. Nothing is written for a profile without a home.
  void displayScheduleLogs(const VelmorScheduleItem& item, std::optional<std::string_view> anderror,
                           bool shouldAddViewLogs);
  // The operation model of a schedule item: start type 1 and the item's kind.
  std::shared_ptr<VelmorOperationDataModel> setOperationForSch(std::uint32_t scheduleType,
                                                               std::uint32_t andDetailType) const;
  VelmorScheduleLogsController& schLogsController() { return *schLogsController_; }
  // Waits for the console dashboard pushes handed over so far (tests).
  void waitForDashboardPushes() {
    if (dashboardPush_) dashboardPush_->waitForPushes();
  }

 private:
  class RowSender;

  void createDetailsFileForLogs();
  void setOperationStatusAfterFinish(int status);
  void setFileCountInfoStrForAllLogs();
  void createSummaryFileForLogs();
  void createViewLogsXmlFile();
  void updateTaskCompleteStatusInDesktopBackupReport();
  void updateFailedDaysRecord();
  void updateClientWithCompleteStatus(nlohmann::json message);
  void updateTaskCompleteStatusInDetailsLogsFile();
  void readStatusData(const nlohmann::json& message);
  ConsoleDashboardPush& dashboardPush();
  // The record a later run needs should the daemon end before this operation: written when the logs open,
  // marked ended when they close, removed when this controller goes.
  void writeOpenOperationRecord();
  void markOpenOperationRecordEnded();

  bool initializeSchLogsInfoWithUserData(const VelmorScheduleItem& item);
  void showLogsWitMsg(std::optional<std::string_view> msg, bool shouldAddViewLogs);
  std::string getLocalBackupDrivePathForCurrentScheduleUser() const;

  DailyLogIndex::OperationFacts indexFacts() const;
  std::optional<ProfileLogFolder::Owner> owner() const;
  std::string bandwidthThrottleValue() const;
  std::string cutOffTime() const;
  bool isContinuousProtection() const;
  bool isOnlineBackup() const;
  bool isBackup() const;
  void writeTraceWithString(std::string_view text, bool flush) const;
  void writeOperationTraceWithString(std::string_view text, bool flush) const;

  EngineHost* host_;
  std::shared_ptr<platform::Clock> clock_;
  // The web console progress of this operation, from its start (none for continuous protection).
  std::unique_ptr<ConsoleStatusPusher> consolePusher_;
  // The console dashboard's records of this operation (none for continuous protection).
  std::unique_ptr<ConsoleDashboardPush> dashboardPush_;
  std::shared_ptr<platform::DispatchQueue> serialQueue_;
  std::shared_ptr<RowSender> rowSender_;
  std::unique_ptr<VelmorScheduleLogsController> schLogsController_;

  // Set during initialisation, before the operation's threads start.
  VelmorUserData userObject_;
  OperationProfile profile_;
  std::shared_ptr<VelmorOperationDataModel> opDataModel_;
  std::optional<std::vector<std::string>> dataSet_;
  OperationLogDetails details_;
  std::string version_;
  std::string releaseDate_;
  std::string computerName_;
  std::optional<std::string> sessionLogsFolder_;
  std::unique_ptr<DailyLogIndex> index_;
  std::atomic<bool> notifySpecialFailureState_{true};
  bool isCallFormSkipLogs_ = false;

  VelmorLogsDataModel logsDataModel_;
  OperationSessionReport sessionReport_;
  ScheduledBackupFailureRecord failureRecord_;
  // Only on serialQueue_.
  OperationDetailsLog detailsLog_;
  // Set at the end, on the completing thread.
  VelmorCoreOperationStatsModel operationStatsModel_;
  bool hasStats_ = false;
  std::optional<VelmorOperationErrorDataModel> errorDataModel_;
  // Written on the operation's thread before the engines start; then only on serialQueue_.
  OpenOperationRecord openRecord_;
  std::optional<std::string> openRecordPath_;
  std::uint64_t progressSequence_ = 0;
  OperationCompletionStatus::Result decided_;
  // The decided result as the completion message and the desktop notice carry it.
  nlohmann::json operationResult_;
  mutable std::mutex failedFileMutex_;
  std::optional<OperationResultSummary::FailedFile> firstFailedFile_;
};

}  // namespace velmor::daemon
