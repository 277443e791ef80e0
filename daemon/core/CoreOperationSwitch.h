// The one way into the operation engine for every start, pause, resume and stop of a backup or restore:
// client messages, the scheduler, continuous protection and the web console. It settles what must stop first
// for a request to run (a local backup, a continuous-protection backup of the same profile), hands the
// request to the coordinator, builds the stop requests other parts need, passes bandwidth changes to running
// backups and resends running operations' progress to a client that connects. Keeps no state of its own; safe
// to call from any thread. Requires: coordinator and host outlive it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "daemon/engine/CoreOperationRequest.h"

namespace velmor::daemon {

class EngineHost;
class VelmorCoreOperationsCoordinator;

class CoreOperationSwitch {
 public:
  // Cancel types of the stops built here.
  static constexpr std::int64_t kCancelVerifyNow = 3;
  static constexpr std::int64_t kCancelExcludeSettingsChanged = 4;
  static constexpr std::int64_t kCancelBackupSetChanged = 5;
  static constexpr std::int64_t kCancelForAnotherOperation = 6;

  CoreOperationSwitch(VelmorCoreOperationsCoordinator& coordinator, EngineHost& host);

  // Entries. The first is the clients' and the web console's (traced); the other two are the scheduler's and
  // continuous protection's. Those two answer whether the start was taken (began, or waits for what it
  // stopped), so a refused scheduled job is recorded and a refused continuous-protection backup keeps its
  // paths for the next try.
  void receivedCoreOperationMessageWithDetails(const CoreOperationRequest& request);
  bool startScheduleOperationWithDetails(const CoreOperationRequest& request);
  bool startCDPBackupOperationWithDetails(const CoreOperationRequest& request);
  // Action 0 start, 1 pause, 2 resume, 3 stop; any other value does nothing. False for a start that was
  // refused and for an unknown action.
  bool performActionForOperation(std::int64_t action, std::int64_t withStartType,
                                 const CoreOperationRequest& withDetails);
  bool startCoreOperationWithDetails(const CoreOperationRequest& request, std::int64_t withStartType);
  // Stops what must end before the request may run; false when the request must wait for that.
  bool processExtraSettingsForOperationWithDetails(const CoreOperationRequest& request);

  // Stops built for other parts. The request copies the details' "profileName", "userName" and
  // "operationType", and their "operationStartType", "serverType" and "operationDetailedType" when present.
  static CoreOperationRequest stopRequestForOpDetails(const nlohmann::json& details, std::int64_t cancelType);
  void stopOperationForOpDetails(const nlohmann::json& details, std::int64_t withCancellationType);
  void stopLocalBackupAndStartOnlineBackupForUserWithDetails(const CoreOperationRequest& request);
  // After a change of the backup set or the exclusions ({"userName", "profileName", "cancelType"}): the
  // profile's interactive online backup is stopped and started again once it has ended; the enumeration
  // always starts again.
  void stopBackupAndRestartEnumerationAndBackupWithDetails(const nlohmann::json& details);
  // Whether the account's running backup is a continuous-protection backup of the profile
  // ({"userName", "profileName"}).
  bool isZTSCDPBackupRunning(const nlohmann::json& details);
  void stopZTSCDPBackupOperationWithDetails(const nlohmann::json& details);

  // Bandwidth: the profile's running backup of the account; after an idle change every running backup.
  void receivedBandwidthThrottleChangedMessageWithDetails(const nlohmann::json& details);
  void updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
  // The account's running online backup and online restore of that profile resend their last progress (to
  // the profile's own clients).
  void sendProgressForOngoingCoreOperationToUser(std::string_view account, std::string_view forPorfile);
  // Whether a restore, or a backup not started by continuous protection, runs for the profile.
  bool doesBackupRestoreOperationExistForUser(std::string_view account, std::string_view profileName);

 private:
  VelmorCoreOperationsCoordinator& coordinator_;
  EngineHost& host_;
};

}  // namespace velmor::daemon
