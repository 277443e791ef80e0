// The daemon-wide owner of the running backups and restores. It admits at most one backup and one restore
// per account (two slots, "Backup" and "Restore"), creates the main controller of each admitted operation,
// keeps the CurrentJobs file in step, parks a request that waits for a cancelled operation of its slot and
// starts it on the main queue once that operation has completed, answers what runs for an account, and
// handles the machine's will-sleep and did-wake for running operations.
// One mutex guards the slots and the parked requests; it is never held while calling a controller, the host
// or a file. Safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/CoreOperationRequest.h"

namespace platform {
class Clock;
class WakeAlarm;
}  // namespace platform

namespace velmor::daemon {

class CoreOperationController;
class CoreOperationControllerFactory;
class EngineHost;

class VelmorCoreOperationsCoordinator : public std::enable_shared_from_this<VelmorCoreOperationsCoordinator> {
 public:
  static constexpr const char* kBackupSlot = "Backup";
  static constexpr const char* kRestoreSlot = "Restore";

  enum class SystemPowerEvent { WillSleep, DidWake };

  // The daemon's coordinator, made on first use with the daemon's controller factory and never freed.
  static VelmorCoreOperationsCoordinator& sharedCoordinator();

  // host may be nullptr until setDaemonController. Empty clock and alarm mean the real ones.
  // Requires: held by a std::shared_ptr (a parked request's start holds it weakly).
  VelmorCoreOperationsCoordinator(EngineHost* host, std::shared_ptr<CoreOperationControllerFactory> factory,
                                  std::shared_ptr<platform::Clock> clock = nullptr,
                                  std::shared_ptr<platform::WakeAlarm> wakeAlarm = nullptr);
  ~VelmorCoreOperationsCoordinator();
  VelmorCoreOperationsCoordinator(const VelmorCoreOperationsCoordinator&) = delete;
  VelmorCoreOperationsCoordinator& operator=(const VelmorCoreOperationsCoordinator&) = delete;

  // The daemon controller, not owned; nullptr drops the host's calls. Requires: a host outlives its being
  // set.
  void setDaemonController(EngineHost* host);
  EngineHost* daemonController() const { return host_.load(); }

  // "Restore" for operation types 2 and 3, "Backup" for any other.
  static std::string getOpStringForOpType(std::int64_t operationType);

  // --- Start, stop, pause, resume ---
  // Start types 0-2 start in the request's slot when it is free and drop the request otherwise; 3 (continuous
  // protection of a dedup account) parks it behind a busy slot unless one is parked already. Other start
  // types do nothing. Every start passes the admission checks first. True when the request began or was
  // parked; false when it was refused or dropped.
  bool startCoreOperationWithDetails(const CoreOperationRequest& request, std::int64_t OperationStartType);
  // Starts the request now when its slot is free, otherwise parks it (replacing what that slot had parked)
  // until the slot's operation completes. False when it was refused.
  bool startOperationOncePreviousCancelledOperationCompletesWithDetails(const CoreOperationRequest& request);
  // Stop, pause and resume act on the slot's controller only when it runs for the request's profile.
  void stopCoreOperationWithDetails(const CoreOperationRequest& request);
  // pause true pauses, false resumes; the start type plays no part.
  void pauseResumeCoreOperationWithPauseState(bool pause, const CoreOperationRequest& withDetails,
                                              std::int64_t withStartType);

  // --- The service's stop ---
  // From now on nothing starts (each refusal traced) and nothing parked starts; every operation running is
  // stopped as a person's stop goes, with the service's stop as its reason. Answers how many were stopped.
  std::size_t stopAllOperationsForServiceStop();
  // Operations holding a slot, those still being made included.
  std::size_t operationCount() const;

  // --- Completion (from the main controllers) ---
  // The last call a controller makes: its slot and its CurrentJobs entry go, and what was parked for the slot
  // starts on the main queue.
  void operationCompletedWithOperationType(std::int64_t operationType, std::string_view forUser);
  void processPreScheduleOperationCompletionWithData(const nlohmann::json& data);
  void scheduleOperationCompletedWithData(const nlohmann::json& data);

  // --- Queries ---
  std::shared_ptr<CoreOperationController> getOperationControllerForUser(std::string_view user,
                                                                         std::int64_t operationType) const;
  bool doesOperationExistForUser(std::string_view user, std::int64_t operationType) const;
  bool doesOperationExistForUser(std::string_view user, std::int64_t operationType,
                                 std::string_view profileName) const;
  // The slot's controller runs exactly that operation type (an online backup is not a local one).
  bool isOperationRunning(std::string_view user, std::int64_t withOperationType) const;
  // {"operationDetailedType": the controller's} when the slot's controller runs for the profile.
  std::optional<nlohmann::json> currentOperationDetailsForUser(std::string_view user,
                                                               std::int64_t operationType,
                                                               std::string_view profileName) const;
  std::shared_ptr<CoreOperationController> getBackupOpControllerForUser(std::string_view user,
                                                                        std::string_view forProfile) const;
  std::vector<std::shared_ptr<CoreOperationController>> getAllBackupOperationController() const;
  // Per account the backup before the restore.
  std::vector<std::shared_ptr<CoreOperationController>> getAllOperationController() const;
  // {"profile", "startType", "detailedType"} of the slot's operation; an empty object when the slot is free.
  nlohmann::json getDetailsOfOngoingOperationForUser(std::string_view user, std::int64_t operationType) const;
  // The request parked for the account's slot ("Backup" or "Restore"), if any.
  std::optional<CoreOperationRequest> pendingOperationForUser(std::string_view user,
                                                              std::string_view slot) const;

  // --- Sleep and wake ---
  void manageSystemSleepForCoreOperationsForNotification(SystemPowerEvent event);
  // Asks for a wake 40 seconds ahead for the first running backup whose account's settings on its profile
  // have "SleepWakeupModeKey" on, and answers whether there was one.
  bool shouldPreventSleepForOngoingInteractiveOperation();
  // Arms a wake of the machine at the date; true when armed.
  bool didWakeSystemOnDate(std::chrono::system_clock::time_point date);

 private:
  struct Slot {
    // Empty while the slot is reserved for a start that is making its controller.
    std::shared_ptr<CoreOperationController> controller;
  };
  enum class StartKind { Interactive, CDPDedup };
  using SlotTable = std::map<std::string, std::map<std::string, Slot>, std::less<>>;
  using PendingTable = std::map<std::string, std::map<std::string, CoreOperationRequest>, std::less<>>;

  bool startInteractiveOperationWithOperationDetails(const CoreOperationRequest& request);
  bool startCDPInteractiveOperationWithOperationDetails(const CoreOperationRequest& request);
  // True when the request passes the admission checks; traces the refusal otherwise.
  bool admit(const CoreOperationRequest& request) const;
  // Makes, records and begins the controller of a slot reserved for the request; false when it could not.
  bool beginInReservedSlot(const CoreOperationRequest& request, const std::string& slot, StartKind kind);
  // Requires: mutex_ held.
  bool slotTaken(const std::string& user, const std::string& slot) const;
  // Takes the user's slot when it is free and says so; otherwise calls whenTaken (if any) under the same
  // lock, so that what it does with the occupied slot cannot race that slot's completion.
  // Requires: mutex_ not held.
  bool reserveSlotOr(const std::string& user, const std::string& slot,
                     const std::function<void()>& whenTaken);
  void releaseReservation(const std::string& user, const std::string& slot);
  // The slot's controller, or nullptr. Requires: mutex_ held.
  std::shared_ptr<CoreOperationController> controllerLocked(std::string_view user,
                                                            std::string_view slot) const;
  // What a stop, pause or resume acts on: the slot's controller when it runs for the request's profile.
  std::shared_ptr<CoreOperationController> controllerForRequest(const CoreOperationRequest& request,
                                                                std::string_view action) const;
  // Starts a parked request on the main queue.
  void startParked(CoreOperationRequest request);

  std::atomic<EngineHost*> host_;
  const std::shared_ptr<CoreOperationControllerFactory> factory_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::shared_ptr<platform::WakeAlarm> wakeAlarm_;

  mutable std::mutex mutex_;
  // Set under mutex_ by stopAllOperationsForServiceStop; read without it by the admission check.
  std::atomic<bool> stoppingForService_{false};
  SlotTable userOperationControllers_;
  PendingTable pendingOperations_;
};

}  // namespace velmor::daemon
