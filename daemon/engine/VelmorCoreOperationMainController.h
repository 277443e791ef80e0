// The owner of one running backup or restore, the base of the backup and the restore main controllers. It
// prepares what the operation needs from the request (the account record, the model, the progress-message
// template, the logs), runs the subclass's manager on a detached thread of its own, carries out cancel,
// pause, resume and bandwidth changes, writes the per-file lines of the logs, handles a volume that goes
// away, and does the bookkeeping of the end, which finishes with the coordinator's removal of the
// controller.
// Lifetime: always held by a std::shared_ptr; the coordinator holds it from admission until that removal,
// and the operation's thread holds it (and its manager) until the thread ends. Every public method is safe
// to call from any thread; the manager's callbacks arrive on the operation's and the engines' threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/CoreOperationController.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/MainControllerServices.h"
#include "daemon/engine/OperationManagerFactory.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/OperationProgressMessages.h"
#include "daemon/engine/VelmorCoreOperationManagerProtocols.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

class EngineHost;
class OperationLogs;
class OperationManager;
class VelmorCoreOperationsCoordinator;

class VelmorCoreOperationMainController
    : public CoreOperationController,
      public VelmorCoreOperationManagerProtocols,
      public std::enable_shared_from_this<VelmorCoreOperationMainController> {
 public:
  // Failures of an operation before or instead of its manager's own report, as the user reads them.
  static constexpr std::string_view kUnknownOperationError = "Reason: The kind of operation is not known.";
  static constexpr std::string_view kStoppedUnexpectedlyError = "Reason: The operation stopped unexpectedly.";

  // Requires: the coordinator outlives the controller.
  VelmorCoreOperationMainController(VelmorCoreOperationsCoordinator& coordinator,
                                    MainControllerServices services);
  ~VelmorCoreOperationMainController() override;
  VelmorCoreOperationMainController(const VelmorCoreOperationMainController&) = delete;
  VelmorCoreOperationMainController& operator=(const VelmorCoreOperationMainController&) = delete;

  // --- From the coordinator and the switch ---
  // Takes the request's names and types, then prepares and runs the operation on a detached thread: it
  // returns at once, and the operation always ends with the coordinator's removal, also after a failure
  // before the manager or an exception.
  void beginOperationWithDetails(const CoreOperationRequest& request) override;
  // Running or paused operations only: the request's "cancelType" becomes the model's stop reason and the
  // manager stops. Before the manager starts, the operation ends cancelled without it.
  void cancelOperationWithDetails(const CoreOperationRequest& request) override;
  // Running or paused operations only (a finished one keeps its end): the manager pauses or resumes, an
  // rsync account's limit is applied again, a scheduled operation's pause file is written, and the clients
  // hear the new state.
  void pauseResumeOperationWithPauseState(bool pause, const CoreOperationRequest& withDetails) override;
  void bandwidthThrottleChanged() override;
  // Progress type 1 with the manager's last progress, or type 0 while no file has been reported.
  void resendLastProgress() override;
  void volumeUnmountNotificationForVolumeName(const std::string& volumePath) override;

  std::string profileName() const override;
  std::int32_t OperationDetailedType() const override { return operationDetailedType_.load(); }
  std::int32_t OperationType() const { return operationType_.load(); }
  VelmorOperationDataModel& opModelData() override { return *opModelData_; }
  const std::shared_ptr<VelmorOperationDataModel>& opModelDataPointer() const { return opModelData_; }

  // --- From the manager (VelmorCoreOperationManagerProtocols) ---
  void operationDidStart() override;
  void operationDidReceiveSuccessFileData(const nlohmann::json& progress) override;
  void operationDidReceiveErrorFileData(const velmor::VelmorOperationErrorDataModel& error) override;
  void operationDidRecordProgress(const OpenOperationRecord::Progress& progress, std::uint64_t sequence) override;

  // --- Readers ---
  // Main controllers not yet gone, in the whole process: an operation's uploads end with its controller.
  static std::size_t liveCount();
  const VelmorUserData& userObject() const { return userObject_; }
  bool notifySpecialFailureState() const { return notifySpecialFailureState_.load(); }
  // The manager once it is made; nullptr before and for an operation that ended without one.
  std::shared_ptr<OperationManager> operationManager() const;
  // The template of the operation's progress messages; null before the operation is prepared.
  nlohmann::json opProgressDict() const;

 protected:
  // The subclass's manager for the prepared operation (made through makeOperationManager), or nullptr with
  // the reason the operation fails without one.
  virtual std::shared_ptr<OperationManager> initializeManager(std::string& failure) = 0;

  // Initialisation from the request, in order: names and types, the special-failure setting, the account
  // record, the model, the message template, the logs. nullopt when the operation may run, else why it
  // fails before any manager starts.
  std::optional<std::string> initializeOperationWithDetails(const CoreOperationRequest& request);
  // A manager of that kind from the host's factory (this build's when the host has none), given the
  // controller, the account record, the profile, the model and the special-failure setting.
  std::shared_ptr<OperationManager> makeOperationManager(OperationManagerKind kind);

  // --- The logs ---
  void startWritingForAllLogFiles();
  // A progress message ({"progressData": ...}) or an error record reaches the details log and the console.
  void updateLogsinfoWithMsg(const nlohmann::json& message);
  void updateLogsinfoWithError(const velmor::VelmorOperationErrorDataModel& error);
  // The common end steps before the logs finish: adoption notice, trusted-device reset, held-back errors,
  // refused folders; then the logs' completion, which sends the message.
  void taskCompleteStatusUpadateInAllLogFiles(int status, const nlohmann::json& withStatusData);
  OperationLogs& logsManager() { return *logsManager_; }

  // --- End steps ---
  // The completion message: the template with progress type 6 and, when withStatus, the status data and
  // "completionStatus" in its "operationData".
  nlohmann::json completionMessage(int status, const nlohmann::json& statusData, bool withStatus) const;
  void updateQuotaDetails(double bytes);
  bool isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled() const;
  void changePermissionForRestoreLocationRecursively();
  // Tells the coordinator that the operation is over (its last call, made once).
  void processOperationCompletion();
  // True the first time only: an operation's end is carried out once, whoever reports it.
  bool beginCompletion() { return !completionBegun_.exchange(true); }

  // --- Messages (types 0-5) ---
  void initializeOpProgressDict();
  // Type 0, sent from a background queue.
  void sendStartTCPToClientForOperation();
  void sendTCPMessageWithData(const nlohmann::json& message, int withType);
  void pushPauseResumeState();
  // A copy of the template with the progress type; null before the template exists.
  nlohmann::json messageOfType(int progressType) const;

  void writeTraceWithString(std::string_view text, bool shouldWriteImmediately = false) const;

  // The account name of the operation's records and messages: the record's, else (a record without a valid
  // one) the request's, which the coordinator checked.
  std::string accountName() const;
  const std::optional<OperationProfile>& profile() const { return profile_; }
  VelmorCoreOperationsCoordinator& coordinator() { return coordinator_; }
  EngineHost* host() const;
  const MainControllerServices& services() const { return services_; }
  const CoreOperationRequest& request() const { return request_; }

 private:
  // The operation's thread: preparation, the manager, and the end if the manager did not report it.
  void runOperation();
  // Ends the operation through the subclass's completion with a failure and zero counters.
  void completeWithFailure(std::string_view description);
  // Puts the manager in place unless the operation was cancelled first; false then.
  bool installManager(const std::shared_ptr<OperationManager>& manager);

  // Counts the controller from its making until every member below has gone.
  struct LiveMark {
    LiveMark();
    ~LiveMark();
    LiveMark(const LiveMark&) = delete;
    LiveMark& operator=(const LiveMark&) = delete;
  };
  const LiveMark live_;
  VelmorCoreOperationsCoordinator& coordinator_;
  const MainControllerServices services_;
  const std::shared_ptr<VelmorOperationDataModel> opModelData_;
  const std::shared_ptr<OperationLogs> logsManager_;
  VelmorUserData userObject_;
  std::atomic<std::int32_t> operationType_{-1};
  std::atomic<std::int32_t> operationDetailedType_{-1};
  std::atomic<bool> notifySpecialFailureState_{true};
  std::atomic<bool> completionBegun_{false};
  std::atomic<bool> completionProcessed_{false};
  // The template and the sends of the operation's progress messages.
  OperationProgressMessages messages_;
  // Set by beginOperationWithDetails, before the operation's thread starts; read-only afterwards.
  CoreOperationRequest request_;
  // Set while the operation is prepared, on its thread, before any manager runs.
  std::optional<OperationProfile> profile_;

  mutable std::mutex mutex_;
  std::string profileName_;
  std::shared_ptr<OperationManager> operationManager_;
  bool cancelledBeforeManager_ = false;
  std::string skipErrorStr_;
};

}  // namespace velmor::daemon
