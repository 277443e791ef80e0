/*
 * Admits, starts, parks, stops and completes backup and restore operations, with one backup slot
 * and one restore slot per account. A start reserves its slot under mutex_, has the factory make a
 * controller, puts it in the slot and only then begins the operation.
 * operationCompletedWithOperationType frees the slot and queues a request parked behind it on the
 * main queue, which sends it through a normal start again. The slot table and the parked requests
 * share mutex_; calls into controllers, the host and the jobs file are made after the lock is
 * dropped. Once the service's stop has set its flag, no new controller enters the table.
 */
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

#include <exception>
#include <utility>

#include "common/foundation/ClientLogText.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/CoreOperationController.h"
#include "daemon/engine/CoreOperationControllerFactory.h"
#include "daemon/engine/CurrentJobsFile.h"
#include "daemon/engine/EngineHost.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/MainControllerFactory.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/WakeAlarm.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;

// The wake asked for while a backup runs, as the machine goes to sleep.
constexpr auto kWakeAfterSleep = std::chrono::seconds(40);

void coordinatorTrace(const std::string& line) { EngineTrace::interactive(line, true); }

std::string requestText(const CoreOperationRequest& request) {
  return velmor::ClientLogText::json(request.json());
}

void traceRefusal(const CoreOperationRequest& request, std::string_view reason) {
  coordinatorTrace(platform::format("Cannot start operation with details : %@ , as %@", requestText(request),
                                    std::string(reason)));
}

}  // namespace

VelmorCoreOperationsCoordinator& VelmorCoreOperationsCoordinator::sharedCoordinator() {
  // Never freed: controllers and parked starts may still reach it while the process ends.
  static auto* instance = new std::shared_ptr<VelmorCoreOperationsCoordinator>(
      std::make_shared<VelmorCoreOperationsCoordinator>(nullptr, std::make_shared<MainControllerFactory>()));
  // The instance is held by a shared_ptr, which weak_from_this in startParked depends on. A
  // coordinator made without one would get an empty weak pointer there and drop its parked starts.
  return **instance;
}

// A null clock or wake alarm is replaced by the real one, so both can be used unchecked later. A
// null factory or host is kept as it is: beginInReservedSlot turns a null factory into a refusal,
// and the uses of the host check it first.
VelmorCoreOperationsCoordinator::VelmorCoreOperationsCoordinator(
    EngineHost* host, std::shared_ptr<CoreOperationControllerFactory> factory,
    std::shared_ptr<platform::Clock> clock, std::shared_ptr<platform::WakeAlarm> wakeAlarm)
    : host_(host),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      wakeAlarm_(wakeAlarm ? std::move(wakeAlarm) : platform::WakeAlarm::system()) {}

VelmorCoreOperationsCoordinator::~VelmorCoreOperationsCoordinator() = default;

// The host is borrowed, not owned, and may be set after construction. Methods that use it load the
// pointer once into a local, so the null check and the call see the same value.
void VelmorCoreOperationsCoordinator::setDaemonController(EngineHost* host) { host_.store(host); }

// Both restore types share one slot and every other type falls into the backup slot. An account
// can therefore run one backup beside one restore, but not an online restore beside a local one.
std::string VelmorCoreOperationsCoordinator::getOpStringForOpType(std::int64_t operationType) {
  return operationType == CoreOperationRequest::kOnlineRestore ||
                 operationType == CoreOperationRequest::kLocalRestore
             ? kRestoreSlot
             : kBackupSlot;
}

// --- Start ---

bool VelmorCoreOperationsCoordinator::admit(const CoreOperationRequest& request) const {
  // This early check spares a request the work of a start that is bound to fail. It does not
  // settle the matter, because the flag can be set right after it; beginInReservedSlot looks again
  // under the lock.
  if (stoppingForService_.load()) {
    traceRefusal(request, "the service is stopping");
    return false;
  }
  const auto reason = OperationAdmission::refusalReason(request);
  if (!reason) return true;
  traceRefusal(request, *reason);
  return false;
}

// The caller holds mutex_. A slot that is reserved but has no controller yet counts as taken,
// which keeps a second start out while the first is still making its controller.
bool VelmorCoreOperationsCoordinator::slotTaken(const std::string& user, const std::string& slot) const {
  auto account = userOperationControllers_.find(user);
  return account != userOperationControllers_.end() && account->second.count(slot) != 0;
}

// Checks and reserves under one lock, so of two starts racing for the same slot just one gets
// true. When the slot is taken, whenTaken runs before the lock is released; a caller uses it to
// park a request with no gap in which a completion could slip by. The callback must therefore stay
// short and reach the tables directly.
bool VelmorCoreOperationsCoordinator::reserveSlotOr(const std::string& user, const std::string& slot,
                                                    const std::function<void()>& whenTaken) {
  std::lock_guard lock(mutex_);
  if (!slotTaken(user, slot)) {
    // The empty Slot has a null controller. Whoever gets true must fill it through
    // beginInReservedSlot, which also gives it back when the start fails.
    userOperationControllers_[user][slot] = Slot{};
    return true;
  }
  if (whenTaken) whenTaken();
  return false;
}

void VelmorCoreOperationsCoordinator::releaseReservation(const std::string& user, const std::string& slot) {
  std::lock_guard lock(mutex_);
  auto account = userOperationControllers_.find(user);
  if (account == userOperationControllers_.end()) return;
  auto entry = account->second.find(slot);
  // Only an entry without a controller is removed, so a running operation can't lose its slot
  // through this call. An account left with no slots goes too.
  if (entry != account->second.end() && !entry->second.controller) account->second.erase(entry);
  if (account->second.empty()) userOperationControllers_.erase(account);
}

bool VelmorCoreOperationsCoordinator::startCoreOperationWithDetails(const CoreOperationRequest& request,
                                                                    std::int64_t OperationStartType) {
  // Three start types take the same path, where a request that finds its slot taken is dropped.
  // kCDPDedupStart differs: it is parked until the running operation completes. An unknown start
  // type is refused without a trace.
  switch (OperationStartType) {
    case CoreOperationRequest::kInteractiveStart:
      coordinatorTrace("Start Core Operation with type: InteractiveStartType");
      return startInteractiveOperationWithOperationDetails(request);
    case CoreOperationRequest::kScheduleStart:
      coordinatorTrace("Start Core Operation with type: ScheduleStartType");
      return startInteractiveOperationWithOperationDetails(request);
    case CoreOperationRequest::kCDPStart:
      coordinatorTrace("Start Core Operation with type: ZTS CDPStartType");
      return startInteractiveOperationWithOperationDetails(request);
    case CoreOperationRequest::kCDPDedupStart:
      coordinatorTrace("Start Core Operation with type: CDPDedupStartType");
      return startCDPInteractiveOperationWithOperationDetails(request);
    default:
      return false;
  }
}

bool VelmorCoreOperationsCoordinator::startInteractiveOperationWithOperationDetails(
    const CoreOperationRequest& request) {
  if (!admit(request)) return false;
  const std::string user = request.userName();
  const std::string slot = getOpStringForOpType(request.operationType());
  if (!reserveSlotOr(user, slot, {})) {
    // Dropped: nothing is parked and no client is told; the running operation's own messages tell the state.
    traceRefusal(request, "already an operation exist");
    return false;
  }
  return beginInReservedSlot(request, slot, StartKind::Interactive);
}

// The caller has already reserved the slot. On true, the slot holds a controller whose operation
// has begun; on each path that returns false, the reservation or the controller is taken out
// again, since a slot left behind would block later starts of that account.
bool VelmorCoreOperationsCoordinator::beginInReservedSlot(const CoreOperationRequest& request,
                                                          const std::string& slot, StartKind kind) {
  const std::string user = request.userName();
  std::shared_ptr<CoreOperationController> controller;
  try {
    if (factory_) {
      // Continuous protection of a dedup account is always a backup.
      controller = slot == kRestoreSlot && kind == StartKind::Interactive
                       ? factory_->makeRestoreController(*this)
                       : factory_->makeBackupController(*this);
    }
  } catch (const std::exception& error) {
    coordinatorTrace(std::string("Making the main controller failed: ") + error.what());
  } catch (...) {
    coordinatorTrace("Making the main controller failed");
  }
  // A null factory, a factory that returned null and one that threw all end here, so the three are
  // handled alike: the slot is given back and the host is told.
  if (!controller) {
    releaseReservation(user, slot);
    traceRefusal(request, "the main controllers are not available in this build");
    if (EngineHost* host = host_.load()) host->notAvailable("main controllers");
    return false;
  }
  // The entry is written before the operation can begin, because the completion is what removes
  // it. Written afterwards, the entry of an operation that finished at once would stay in the
  // file.
  CurrentJobsFile().addJob(user, CurrentJobEntry::fromRequest(request));
  if (kind == StartKind::Interactive) {
    const auto name = VelmorOperationDataModel::detailedTypeName(request.operationDetailedType());
    coordinatorTrace(platform::format(
        "------------------Starting Operation With type %@-----------------------", name.value_or("")));
  } else {
    coordinatorTrace(platform::format(
        "--------------------Initate CDP Timer backup for user: %@---------------------------", user));
  }
  bool stopping = false;
  {
    // In the table before its operation can run, so that its completion always finds it; under the lock
    // the service's stop takes, so a controller is either stopped by it or never begins.
    std::lock_guard lock(mutex_);
    stopping = stoppingForService_.load();
    if (!stopping) userOperationControllers_[user][slot].controller = controller;
  }
  // The slot still has no controller at this point, so releaseReservation can remove it. The jobs
  // entry was already written above and has to be undone as well.
  if (stopping) {
    releaseReservation(user, slot);
    CurrentJobsFile().removeJob(user, request.operationDetailedType());
    traceRefusal(request, "the service is stopping");
    return false;
  }
  try {
    // Called without mutex_, because an operation may complete during this call and
    // operationCompletedWithOperationType takes that lock itself.
    controller->beginOperationWithDetails(request);
  } catch (...) {
    // An operation that could not begin never completes by itself: its slot and entry go now.
    coordinatorTrace("The operation with details : " + requestText(request) + " could not begin");
    // Going through the normal completion also hands on a request that was parked behind this slot
    // in the meantime; releasing the slot alone would leave it waiting.
    operationCompletedWithOperationType(request.operationType(), user);
    return false;
  }
  return true;
}

bool VelmorCoreOperationsCoordinator::startCDPInteractiveOperationWithOperationDetails(
    const CoreOperationRequest& request) {
  if (!admit(request)) return false;
  const std::string user = request.userName();
  // Admission lets only backups through here, so this is the backup slot.
  const std::string slot = getOpStringForOpType(request.operationType());
  // The callback runs only when the slot is taken, so the initial value Reserved stands exactly
  // when reserveSlotOr returned true. That is why its result needs no separate check.
  enum class Outcome { Reserved, Parked, AlreadyParked } outcome = Outcome::Reserved;
  Json parked = Json::object();
  reserveSlotOr(user, slot, [&] {
    auto& pending = pendingOperations_[user];
    // The first parked request is kept and a later one is refused. For example, with a backup
    // running, a first dedup start returns true and waits, and a second returns false and leaves
    // the first in place.
    if (pending.count(slot)) {
      outcome = Outcome::AlreadyParked;
      // The account's parked requests are copied for the log while the lock is held, so the trace
      // below can be written without it.
      for (const auto& [name, waiting] : pending) parked[name] = waiting.json();
    } else {
      outcome = Outcome::Parked;
      pending.emplace(slot, request);
    }
  });
  switch (outcome) {
    case Outcome::Reserved:
      return beginInReservedSlot(request, slot, StartKind::CDPDedup);
    case Outcome::AlreadyParked:
      coordinatorTrace("Cannot start dedup cdp operation as already an operation for same user going");
      coordinatorTrace(
          "Not adding dedup cdp operation in pending operation as already an operation exist with same "
          "user operation details " +
          velmor::ClientLogText::json(parked) + " ");
      return false;
    case Outcome::Parked:
      coordinatorTrace("Cannot start dedup cdp operation as already an operation for same user going");
      coordinatorTrace("Added dedup cdp operation in pending operation");
      return true;
  }
  return false;
}

bool VelmorCoreOperationsCoordinator::startOperationOncePreviousCancelledOperationCompletesWithDetails(
    const CoreOperationRequest& request) {
  // Unlike a dedup start, a request here replaces one already parked for the slot: of two restarts
  // asked for while the old operation winds down, the later one runs. True means begun or parked,
  // so the caller can't tell from it that the operation is running.
  if (!admit(request)) return false;
  const std::string user = request.userName();
  const std::string slot = getOpStringForOpType(request.operationType());
  // Reserved, or parked, in one step: a completion in between cannot miss the request.
  const bool reserved =
      reserveSlotOr(user, slot, [&] { pendingOperations_[user].insert_or_assign(slot, request); });
  if (reserved) {
    coordinatorTrace("Restarting Intercative backup operation as previous one cancelled with data " +
                     requestText(request));
    return beginInReservedSlot(request, slot, StartKind::Interactive);
  }
  coordinatorTrace(
      "Cannot restart Intercative backup operation as previous backup still not complemeted So adding into "
      "pending "
      "operation with data " +
      requestText(request));
  return true;
}

// --- Stop, pause, resume ---

std::shared_ptr<CoreOperationController> VelmorCoreOperationsCoordinator::controllerLocked(
    std::string_view user, std::string_view slot) const {
  // The caller holds mutex_. Null stands for both a free slot and one that is only reserved, so a
  // non-null result means the controller was installed by beginInReservedSlot.
  auto account = userOperationControllers_.find(user);
  if (account == userOperationControllers_.end()) return nullptr;
  auto entry = account->second.find(std::string(slot));
  return entry == account->second.end() ? nullptr : entry->second.controller;
}

// Finds the controller a stop, pause or resume is meant for, and traces the reason when there is
// none. A request that arrives while a start has reserved the slot but not yet installed its
// controller is turned away too. The lock is dropped before the result is used, and the shared_ptr
// keeps the controller alive even if its slot is freed meanwhile.
std::shared_ptr<CoreOperationController> VelmorCoreOperationsCoordinator::controllerForRequest(
    const CoreOperationRequest& request, std::string_view action) const {
  std::shared_ptr<CoreOperationController> controller;
  {
    std::lock_guard lock(mutex_);
    controller = controllerLocked(request.userName(), getOpStringForOpType(request.operationType()));
  }
  if (!controller) {
    coordinatorTrace(
        platform::format("Cannot %@ operation with details : %@ , as no operation runs in its slot",
                         std::string(action), requestText(request)));
    return nullptr;
  }
  // One profile never stops, pauses or resumes another profile's run of the same account.
  if (controller->profileName() != request.profileName()) {
    coordinatorTrace(platform::format(
        "Cannot %@ operation with details : %@ , as the running operation belongs to another profile",
        std::string(action), requestText(request)));
    return nullptr;
  }
  return controller;
}

// This only asks the controller to cancel. The slot stays taken until the operation reports its
// completion, so a new start made right after a stop still finds it occupied;
// startOperationOncePreviousCancelledOperationCompletesWithDetails serves that case.
void VelmorCoreOperationsCoordinator::stopCoreOperationWithDetails(const CoreOperationRequest& request) {
  if (auto controller = controllerForRequest(request, "stop"))
    controller->cancelOperationWithDetails(request);
}

// The start type plays no part here; the operation type and the profile name pick the controller.
void VelmorCoreOperationsCoordinator::pauseResumeCoreOperationWithPauseState(
    bool pause, const CoreOperationRequest& withDetails, std::int64_t /*withStartType*/) {
  if (auto controller = controllerForRequest(withDetails, pause ? "pause" : "resume"))
    controller->pauseResumeOperationWithPauseState(pause, withDetails);
}

// --- The service's stop ---

std::size_t VelmorCoreOperationsCoordinator::stopAllOperationsForServiceStop() {
  std::vector<std::shared_ptr<CoreOperationController>> controllers;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock beginInReservedSlot holds while it installs a controller. A start that
    // got the lock first is found by the collection below; one that gets it later sees the flag
    // and gives up. Parked requests are cleared in the same step, so the completions caused by the
    // cancels don't start them.
    stoppingForService_.store(true);
    pendingOperations_.clear();
  }
  // This call takes mutex_ itself, so it has to come after the block above. The cancels then run
  // on the copied list without the lock, which lets a controller report its completion from inside
  // the cancel.
  controllers = getAllOperationController();
  // The request names no user or profile, so it goes straight to the controllers;
  // controllerForRequest would find no match for it.
  const CoreOperationRequest stop(Json{{"operationData", {{"cancelType", VelmorOperationDataModel::kCancelServiceStopped}}}});
  for (const auto& controller : controllers) {
    coordinatorTrace(platform::format("Stopping the %@ of profile %@: the service is stopping",
                                      getOpStringForOpType(controller->opModelData().operationType()),
                                      controller->profileName()));
    controller->cancelOperationWithDetails(stop);
  }
  // The number of controllers asked to cancel, not of operations that have ended. operationCount
  // shows what is still left.
  return controllers.size();
}

// Counts slots, not accounts: an account with a backup and a restore adds 2. Reserved slots are
// included, so a start still in progress is not overlooked.
std::size_t VelmorCoreOperationsCoordinator::operationCount() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [user, slots] : userOperationControllers_) count += slots.size();
  return count;
}

// --- Completion ---

void VelmorCoreOperationsCoordinator::operationCompletedWithOperationType(std::int64_t operationType,
                                                                          std::string_view forUser) {
  const std::string user(forUser);
  const std::string slot = getOpStringForOpType(operationType);
  // This reference keeps the controller alive after its slot is erased, because the profile name
  // and the detailed type are still read further down.
  std::shared_ptr<CoreOperationController> controller;
  {
    std::lock_guard lock(mutex_);
    controller = controllerLocked(user, slot);
  }
  EngineHost* host = host_.load();
  if (controller) {
    VelmorOperationDataModel& model = controller->opModelData();
    // The jobs entry goes while the slot is still taken. If the slot were freed first, a new
    // operation of the same type could add its own entry and have it removed here.
    CurrentJobsFile().removeJob(user, model.operationDetailedType());
    if (model.operationStartType() == CoreOperationRequest::kScheduleStart && host)
      host->resetSchedulerFlagOnScheduleOperationCompletion();
  }

  std::optional<CoreOperationRequest> parked;
  {
    std::lock_guard lock(mutex_);
    if (auto account = userOperationControllers_.find(user); account != userOperationControllers_.end()) {
      auto entry = account->second.find(slot);
      // The lock was released since the lookup, so the slot may have changed hands. Comparing the
      // pointers means a late or repeated completion can't evict a newer operation, and a
      // completion that found no controller leaves a reservation alone.
      if (controller && entry != account->second.end() && entry->second.controller == controller)
        account->second.erase(entry);
      if (account->second.empty()) userOperationControllers_.erase(account);
    }
    // Taken now, so one completion starts it once; a request parked later waits for the next completion.
    if (auto account = pendingOperations_.find(user); account != pendingOperations_.end()) {
      // Only the request for the completed slot is taken. When a restore ends, a parked backup
      // keeps waiting for the backup slot.
      if (auto entry = account->second.find(slot); entry != account->second.end()) {
        parked = std::move(entry->second);
        account->second.erase(entry);
      }
      if (account->second.empty()) pendingOperations_.erase(account);
    }
  }
  coordinatorTrace(platform::format(
      "---------Operation: %@ Completed and removed from controller for user: %@----------", slot, user));

  // After an online backup of a dedup or rsync account, the profile's enumerator goes on with its
  // continuous-protection work.
  if (controller && slot == kBackupSlot && controller->OperationDetailedType() == 0 && host) {
    const int accountType = velmor::DaemonServices::shared()->typeOfUser(user);
    // Account types 1 to 3 qualify; for 0 or 4 the host is not called.
    if (accountType >= 1 && accountType <= 3)
      host->performCDPOperationOnBackupOrEnumerationCompletion(controller->profileName(), user);
  }

  if (parked) {
    coordinatorTrace(
        "check For Any Pending Operation Fo rUser : Starting Intercative Backup as previous Intercative "
        "backup stopped  for detail : " +
        requestText(*parked));
    startParked(std::move(*parked));
  }
}

// The start is queued instead of called, so it does not run inside the completion, which may
// itself be on the controller's own stack. The weak pointer lets the block do nothing if the
// coordinator is gone by then.
void VelmorCoreOperationsCoordinator::startParked(CoreOperationRequest request) {
  std::weak_ptr<VelmorCoreOperationsCoordinator> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak, request = std::move(request)] {
    auto self = weak.lock();
    if (!self) return;
    // A request the start refuses is not parked again.
    if (request.operationStartType() == CoreOperationRequest::kCDPDedupStart)
      self->startCDPInteractiveOperationWithOperationDetails(request);
    else
      self->startInteractiveOperationWithOperationDetails(request);
  });
}

// Passes the data on to the host unchanged; with no host set, it is dropped.
void VelmorCoreOperationsCoordinator::processPreScheduleOperationCompletionWithData(
    const nlohmann::json& data) {
  if (EngineHost* host = host_.load()) host->resetSchedulerPlistAfterScheduleOperationWithDetails(data);
}

void VelmorCoreOperationsCoordinator::scheduleOperationCompletedWithData(const nlohmann::json& data) {
  if (EngineHost* host = host_.load()) host->scheduleOperationCompletedWithDetails(data);
}

// --- Queries ---

std::shared_ptr<CoreOperationController> VelmorCoreOperationsCoordinator::getOperationControllerForUser(
    std::string_view user, std::int64_t operationType) const {
  std::lock_guard lock(mutex_);
  return controllerLocked(user, getOpStringForOpType(operationType));
}

// False is no promise that a start will succeed: a slot that is only reserved gives false here but
// still refuses a new operation. Types that share a slot answer for each other, so asking about
// kOnlineRestore gives true while a kLocalRestore runs.
bool VelmorCoreOperationsCoordinator::doesOperationExistForUser(std::string_view user,
                                                                std::int64_t operationType) const {
  return getOperationControllerForUser(user, operationType) != nullptr;
}

bool VelmorCoreOperationsCoordinator::doesOperationExistForUser(std::string_view user,
                                                                std::int64_t operationType,
                                                                std::string_view profileName) const {
  auto controller = getOperationControllerForUser(user, operationType);
  return controller && controller->profileName() == profileName;
}

// Stricter than doesOperationExistForUser: the controller's own type must match. Asking about
// kOnlineRestore while a kLocalRestore runs gives false.
bool VelmorCoreOperationsCoordinator::isOperationRunning(std::string_view user,
                                                         std::int64_t withOperationType) const {
  auto controller = getOperationControllerForUser(user, withOperationType);
  return controller && controller->opModelData().operationType() == withOperationType;
}

std::optional<nlohmann::json> VelmorCoreOperationsCoordinator::currentOperationDetailsForUser(
    std::string_view user, std::int64_t operationType, std::string_view profileName) const {
  auto controller = getOperationControllerForUser(user, operationType);
  // No controller and a controller of another profile give the same empty result, so the caller
  // can't tell the two apart.
  if (!controller || controller->profileName() != profileName) return std::nullopt;
  return Json{{"operationDetailedType", static_cast<std::uint64_t>(controller->OperationDetailedType())}};
}

std::shared_ptr<CoreOperationController> VelmorCoreOperationsCoordinator::getBackupOpControllerForUser(
    std::string_view user, std::string_view forProfile) const {
  // kOnlineBackup serves only to select the backup slot. The controller returned may be running
  // another kind of backup, so a caller that cares must check its type.
  auto controller = getOperationControllerForUser(user, CoreOperationRequest::kOnlineBackup);
  return controller && controller->profileName() == forProfile ? controller : nullptr;
}

std::vector<std::shared_ptr<CoreOperationController>>
VelmorCoreOperationsCoordinator::getAllBackupOperationController() const {
  std::vector<std::shared_ptr<CoreOperationController>> controllers;
  std::lock_guard lock(mutex_);
  for (const auto& [user, slots] : userOperationControllers_) {
    (void)slots;
    // Accounts that have only a restore, or only a reservation, give null and are left out.
    if (auto controller = controllerLocked(user, kBackupSlot)) controllers.push_back(std::move(controller));
  }
  return controllers;
}

// Each account yields at most two controllers, its backup before its restore. They are collected
// under one lock, so the list is a single snapshot, though operations may complete while the
// caller walks it.
std::vector<std::shared_ptr<CoreOperationController>>
VelmorCoreOperationsCoordinator::getAllOperationController() const {
  std::vector<std::shared_ptr<CoreOperationController>> controllers;
  std::lock_guard lock(mutex_);
  for (const auto& [user, slots] : userOperationControllers_) {
    (void)slots;
    for (const char* slot : {kBackupSlot, kRestoreSlot})
      if (auto controller = controllerLocked(user, slot)) controllers.push_back(std::move(controller));
  }
  return controllers;
}

nlohmann::json VelmorCoreOperationsCoordinator::getDetailsOfOngoingOperationForUser(
    std::string_view user, std::int64_t operationType) const {
  auto controller = getOperationControllerForUser(user, operationType);
  // An empty object, not null, tells the caller that nothing runs in the slot.
  if (!controller) return Json::object();
  VelmorOperationDataModel& model = controller->opModelData();
  return Json{{"profile", controller->profileName()},
              {"startType", model.operationStartType()},
              {"detailedType", model.operationDetailedType()}};
}

std::optional<CoreOperationRequest> VelmorCoreOperationsCoordinator::pendingOperationForUser(
    std::string_view user, std::string_view slot) const {
  std::lock_guard lock(mutex_);
  auto account = pendingOperations_.find(user);
  if (account == pendingOperations_.end()) return std::nullopt;
  auto entry = account->second.find(std::string(slot));
  if (entry == account->second.end()) return std::nullopt;
  // Returns a copy; the request stays parked and is taken out only by a completion or the
  // service's stop.
  return entry->second;
}

// --- Sleep and wake ---

void VelmorCoreOperationsCoordinator::manageSystemSleepForCoreOperationsForNotification(
    SystemPowerEvent event) {
  EngineHost* host = host_.load();
  switch (event) {
    case SystemPowerEvent::WillSleep:
      // The order matters, since the first check that answers true ends the handling. A scheduled
      // operation goes first, then an interactive backup, and the wake for the next schedule is
      // arranged only when neither applies.
      if (host && host->shouldPreventSystemSleepForOngoingScheduleOperation()) return;
      if (shouldPreventSleepForOngoingInteractiveOperation()) return;
      if (host) host->wakeSystemForUpcomingScheduleOperation();
      return;
    case SystemPowerEvent::DidWake:
      if (host) host->resetScheduledSleep();
      return;
  }
}

// More than a query: for the first backup whose account has the wake setting on, it asks for a
// wake and returns true without looking at the rest. One alarm serves the whole machine, so
// further backups have nothing to add. Restores are not considered.
bool VelmorCoreOperationsCoordinator::shouldPreventSleepForOngoingInteractiveOperation() {
  // The controllers are copied out under the lock first, because the loop below reads preference
  // files and would otherwise hold up starts and completions.
  std::vector<std::pair<std::string, std::shared_ptr<CoreOperationController>>> backups;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [user, slots] : userOperationControllers_) {
      (void)slots;
      if (auto controller = controllerLocked(user, kBackupSlot))
        backups.emplace_back(user, std::move(controller));
    }
  }
  for (const auto& [user, controller] : backups) {
    // The account's settings in the profile's own preferences file.
    const auto profile = OperationProfile::forName(controller->profileName());
    // A missing profile, an unreadable file, an absent account entry and a missing key all count
    // as the setting being off. The loop then moves on, so one account without settings doesn't
    // hide another that has the wake turned on.
    if (!profile) continue;
    const std::string path = platform::Paths::standardize(
        platform::format(velmor::DKLocalizedString("ApplicationUserDefault"), profile->home));
    const auto defaults = ProfileFileReader::readDictionary(*profile, path);
    if (!defaults) continue;
    auto account = defaults->find(user);
    if (account == defaults->end()) continue;
    const platform::PlistValue* wake = account->second.find("SleepWakeupModeKey");
    if (!wake || !wake->boolValue(false)) continue;
    // The time is absolute and counted from the injected clock: if sleep is announced at 10:00:00,
    // the wake is asked for at 10:00:40.
    const bool armed = didWakeSystemOnDate(clock_->systemNow() + kWakeAfterSleep);
    coordinatorTrace(
        platform::format("Waking system due to ongoing interactive backup operation %d", armed ? 1 : 0));
    return true;
  }
  return false;
}

bool VelmorCoreOperationsCoordinator::didWakeSystemOnDate(std::chrono::system_clock::time_point date) {
  return wakeAlarm_->wakeSystemAt(date);
}

}  // namespace velmor::daemon
