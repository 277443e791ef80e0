/*
 * Turns the clients' archive cleanup and database rebuild messages into work for per-profile
 * controllers, and sends the answers back through the registry. Both maps are guarded by mutex_,
 * and controllers taken out of them are released only after the lock is gone. A rebuild reports
 * through a delegate that can be cut off from this object, and its report also ends its
 * registration. The cleanup controllers call back through the host methods at the end, which pass
 * the questions on to the registry.
 */
#include "daemon/core/ArchiveCleanupRequests.h"

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace cleanup_requests_detail {

constexpr int kTagApplication = 100;
constexpr int kTagRebuildReport = 0;

// A missing key and a value that is not a string both give an empty string, so a message without a
// usable "state" matches neither branch of performArchiveCleanup.
std::string text(const nlohmann::json& data, const char* key) {
  const auto found = data.find(key);
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One key for each profile and account pair: profile "anna" with account "work" gives "anna_work".
// Adding, finding and removing a rebuild must all build the key here, or a finished rebuild would
// stay registered and block the next one.
std::string rebuildKey(const std::string& profile, const std::string& userName) {
  return platform::format("%@_%@", profile, userName);
}

}  // namespace cleanup_requests_detail

// Stands between a rebuild and the owner, so that a controller never holds the owner itself.
// Reports and detach share one mutex.
class ArchiveCleanupRequests::RebuildDelegate : public ArchiveCleanupDBRecreateControllerProtocol {
 public:
  explicit RebuildDelegate(ArchiveCleanupRequests& owner) : owner_(owner) {}
  void ArchiveCleanupDBRecreationComplete(ArchiveCleanupDBRecreateController& controller,
                                          bool isSuccessfull) override {
    // Held for the whole call into the owner, so detach waits for a report that is under way. The
    // owner takes its own mutex_ inside this one; code that holds mutex_ must therefore not call
    // detach.
    std::lock_guard lock(mutex_);
    if (active_) owner_.ArchiveCleanupDBRecreationComplete(controller, isSuccessfull);
  }
  // After this no report reaches the owner.
  void detach() {
    std::lock_guard lock(mutex_);
    active_ = false;
  }

 private:
  ArchiveCleanupRequests& owner_;  // outlives every report: detached before it goes
  std::mutex mutex_;
  bool active_ = true;
};

ArchiveCleanupRequests::ArchiveCleanupRequests(UserDS& registry)
    : registry_(registry), delegate_(std::make_shared<RebuildDelegate>(*this)) {}

// Reports are cut off first, before mutex_ is taken, because a running report needs mutex_ to
// remove its registration. The maps are emptied into locals that die at the end of the body,
// outside the lock but while registry_ and mutex_ still exist, so a build that is finishing can
// still use the host methods.
ArchiveCleanupRequests::~ArchiveCleanupRequests() {
  delegate_->detach();
  std::map<std::string, std::shared_ptr<ArchiveCleanupDBRecreateController>> rebuilds;
  std::map<std::string, std::shared_ptr<ArchiveCleanupController>> cleanups;
  {
    std::lock_guard lock(mutex_);
    rebuilds.swap(rebuilds_);
    cleanups.swap(cleanups_);
  }
}

// Gives the same controller as long as the profile asks for the same account. If "anna" asked for
// "work" and now asks for "home", the "work" controller is told to stop and a new one takes the
// slot; a caller that still holds the old one keeps it alive.
std::shared_ptr<ArchiveCleanupController> ArchiveCleanupRequests::getArchiveControllerForProfile(
    const std::string& profile, const std::string& userName) {
  std::shared_ptr<ArchiveCleanupController> replaced;  // goes after the lock: it waits for its builds
  std::lock_guard lock(mutex_);
  auto& slot = cleanups_[profile];
  if (slot && slot->userName() == userName) return slot;
  if (slot) {
    slot->setShouldStopCleanupOperation(true);
    replaced = slot;
  }
  slot = std::make_shared<ArchiveCleanupController>(profile, userName, *this);
  return slot;
}

// The controller is looked up before the state is examined, so a "deleted" message for another
// account also replaces the profile's controller.
void ArchiveCleanupRequests::performArchiveCleanup(const nlohmann::json& data) {
  using namespace cleanup_requests_detail;
  const std::string profile = text(data, "Profile");
  const std::string userName = text(data, "UserName");
  const std::string state = text(data, "state");
  auto controller = getArchiveControllerForProfile(profile, userName);
  if (state == "start") {
    // Sent before the build is queued, so that nothing the build sends can go out ahead of
    // "FetchStart".
    sendArchiveCleanupState(profile, userName, "FetchStart");
    controller->setDbController(registry_.dbControllerForUser(userName, profile));
    // Stays nullopt when "selectiveCleanup" is missing or not an array, which is distinct from an
    // empty list. Entries that are not strings are dropped: ["/a", 5, "/b"] gives two items.
    std::optional<std::vector<std::string>> items;
    if (const auto selective = data.find("selectiveCleanup"); selective != data.end() && selective->is_array()) {
      items.emplace();
      for (const auto& item : *selective)
        if (item.is_string()) items->push_back(item.get<std::string>());
    }
    controller->startListBuild(std::move(items));
  } else if (state == "deleted") {
    // rsync accounts keep no cleanup table.
    if (registry_.typeOfUser(userName) == 3) return;
    // A "deleted" message can meet a controller that has seen no "start", for example one just
    // created, so the database is fetched here if needed. One that is already set is kept, whereas
    // "start" fetches it each time.
    if (!controller->dbController()) controller->setDbController(registry_.dbControllerForUser(userName, profile));
    const auto file = data.find("filePath");
    controller->completeCleanupOperationForFilePath(
        file != data.end() && file->is_string() ? std::optional<std::string>(file->get<std::string>())
                                                : std::nullopt);
  }
}

void ArchiveCleanupRequests::recreateArchiveCleanupDB(const nlohmann::json& data) {
  using namespace cleanup_requests_detail;
  auto controller = ArchiveCleanupDBRecreateController::initWithDetails(data, *this);
  if (!controller) {
    DaemonTrace::daemon("RecreateArchiveCleanupDB refused: invalid names");
    return;
  }
  // The names come from the controller and not from the message, because the completion report
  // builds its key from the same two getters and must find this registration.
  const std::string profile = controller->profileName();
  const std::string userName = controller->userName();
  if (hasRebuildFor(profile, userName)) {
    DaemonTrace::daemon("RecreateArchiveCleanupDB refused: a rebuild already runs for " + rebuildKey(profile, userName));
    return;
  }
  controller->setDelegate(delegate_);
  // Registered first: a start that fails at once reports, and the report removes the registration.
  AddArchiveCleanupDBRecreateController(controller, profile, userName);
  controller->InitializeArchiveCleanupDBRecreation();
}

// An entry already under the key would be overwritten, which is why recreateArchiveCleanupDB asks
// hasRebuildFor first.
void ArchiveCleanupRequests::AddArchiveCleanupDBRecreateController(
    std::shared_ptr<ArchiveCleanupDBRecreateController> controller, const std::string& profile,
    const std::string& userName) {
  std::lock_guard lock(mutex_);
  rebuilds_[cleanup_requests_detail::rebuildKey(profile, userName)] = std::move(controller);
}

// Does nothing when the pair has no registration.
void ArchiveCleanupRequests::RemoveArchiveCleanupDBRecreateControllerForProfile(const std::string& profile,
                                                                                 const std::string& userName) {
  std::shared_ptr<ArchiveCleanupDBRecreateController> removed;
  std::lock_guard lock(mutex_);
  const auto found = rebuilds_.find(cleanup_requests_detail::rebuildKey(profile, userName));
  if (found == rebuilds_.end()) return;
  // The report comes from the controller's own callback, whose caller holds the controller until it
  // returns; the last reference goes after the lock.
  removed = std::move(found->second);
  rebuilds_.erase(found);
}

bool ArchiveCleanupRequests::hasRebuildFor(const std::string& profile, const std::string& userName) const {
  std::lock_guard lock(mutex_);
  return rebuilds_.contains(cleanup_requests_detail::rebuildKey(profile, userName));
}

// Runs inside the delegate's lock. The names are copied before the registration goes, and the
// client is told before it goes, so a new request for the same pair is refused until the report
// has been handed over.
void ArchiveCleanupRequests::ArchiveCleanupDBRecreationComplete(ArchiveCleanupDBRecreateController& controller,
                                                                bool isSuccessfull) {
  const std::string profile = controller.profileName();
  const std::string userName = controller.userName();
  registry_.sendTCPToClientSpecifiedProfileWithData(
      ClientLinkMessage::make("ArchiveCleanupDBRecreationComplete", {{"isSuccessFull", isSuccessfull}}),
      cleanup_requests_detail::kTagRebuildReport, profile, userName);
  DaemonTrace::daemon("ArchiveCleanupDBRecreationComplete");
  RemoveArchiveCleanupDBRecreateControllerForProfile(profile, userName);
}

// The controllers are copied under the lock and waited for without it, so other requests can still
// reach the maps during a long build. The copies keep alive a controller that is replaced
// meanwhile; one added after the copy is not waited for.
void ArchiveCleanupRequests::waitForListBuilds() {
  std::vector<std::shared_ptr<ArchiveCleanupController>> controllers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [profile, controller] : cleanups_) controllers.push_back(controller);
  }
  for (const auto& controller : controllers) controller->waitForListBuilds();
}

void ArchiveCleanupRequests::sendArchiveCleanupState(const std::string& profile, const std::string& userName,
                                                     const std::string& state) {
  registry_.sendTCPToClientSpecifiedProfileWithData(
      ClientLinkMessage::make("archiveCleanup",
                              {{"profile", profile}, {"UserName", userName}, {"backuptype", "Online"}, {"state", state}}),
      cleanup_requests_detail::kTagApplication, profile, userName);
}

// This and the host methods below only forward to the registry and do not take mutex_, so a
// controller may call them from its own queue while another thread holds the maps.
int ArchiveCleanupRequests::typeOfUser(std::string_view userName) { return registry_.typeOfUser(userName); }

std::string ArchiveCleanupRequests::currentMPCNameForUser(std::string_view userName) {
  return registry_.currentMPCNameForUser(userName);
}

std::shared_ptr<DataBaseController> ArchiveCleanupRequests::dbControllerForUser(const std::string& account,
                                                                                const std::string& profile) {
  return registry_.dbControllerForUser(account, profile);
}

std::string ArchiveCleanupRequests::ztsServerPort(const std::string& profile) {
  return registry_.getZTSSrvPort(profile);
}

}  // namespace velmor::daemon
