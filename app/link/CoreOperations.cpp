/*
 * Sends core-operation requests and scheduled-run stops to the daemon and routes its progress
 * messages to the screen that shows the operation. Both kinds of request are stamped with the
 * console user, an account name and a server type, then passed to the send callback under one tag.
 * Incoming progress is checked against the signed-in account, named by its detailed type and
 * recorded in a list; the first message under a name also sets up the screen, before the message
 * itself is handed over. Once removeJob or clearCurrentProcess drops the name, a later message
 * sets up the screen again.
 */
#include "app/link/CoreOperations.h"

#include <algorithm>

#include "app/backup/CoreOperationTypes.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace core_ops_detail {

// Anything but a number, a text such as "2" included, gives the fallback; a fraction is cut toward
// zero, so 2.9 gives 2. The progress router passes -1, which matches none of its comparisons, so
// an absent field selects no screen.
long long integer(const nlohmann::json& object, const char* key, long long fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number()) return static_cast<long long>(it->get<double>());
  return fallback;
}

// A missing key and a value of another type both give an empty text, so callers need only test for
// empty.
std::string text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The replace handler substitutes a character for bytes that are not valid UTF-8; the default
// handler throws, and tracing a message would then end its handling.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace core_ops_detail

CoreOperations::CoreOperations(MainControllerActions& host, AppScreens screens, Send send, Options options)
    : host_(host), screens_(screens), send_(std::move(send)), options_(std::move(options)) {
  // Calling an empty std::function throws, so the default is put in here and the request builders
  // call consoleUser unchecked.
  if (!options_.consoleUser) options_.consoleUser = [] { return DKUtility::currentConsoleUserName().value_or(""); };
}

// The account's kind is asked first, so an account outside the storage service gives 3 whatever
// isDedupServer answers.
int CoreOperations::serverType() const {
  if (!host_.isZUZUser()) return 3;
  return host_.isDedupServer() ? 1 : 0;
}

void CoreOperations::sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) {
  // Anything but an object is replaced by an empty one, since setting a key on an array or a text
  // throws. The fields set below overwrite any of the same name from the screen.
  nlohmann::json request = details.is_object() ? details : nlohmann::json::object();
  request["profileName"] = options_.consoleUser();
  request["userName"] = host_.signedInAccountName();
  request["operationStartType"] = 0;
  request["serverType"] = serverType();
  if (send_) send_(ClientLinkMessage::make("clientCoreOperation", std::move(request)), kCoreOperationTag);
}

// Each case builds the part that differs and the common fields are then written over it, so the
// Stop action wins over any action already in the local screen's request. The account is the
// caller's, not the host's signed-in one.
void CoreOperations::sendScheduleStop(ScheduleStop kind, const std::string& userName) {
  nlohmann::json request;
  int server = serverType();
  switch (kind) {
    case ScheduleStop::Backup: {
      host_.trace(platform::format("Sending Schedule Stop For OOperationType = EOnlineBackup For User %@", userName));
      const bool networkDrive = screens_.backup && screens_.backup->isNetworkDriveBackup();
      // Made an object at once: a default json value is null and would go out as null when no
      // extra setting is added.
      nlohmann::json data = nlohmann::json::object();
      // The backup screen's mark that the local backup is to stop goes with the stop, as with its own requests.
      if (screens_.backup && screens_.backup->state().isStopLocalBackup)
        data["extraOperationSetting"] = nlohmann::json::array({0});
      request = {{"operationType", static_cast<int>(CoreOperationType::OnlineBackup)},
                 {"operationDetailedType", networkDrive ? 1 : 0},
                 {"operationData", std::move(data)}};
      break;
    }
    case ScheduleStop::LocalBackup: {
      host_.trace(platform::format("Sending Schedule Stop For OOperationType = ELocalBackup For User %@", userName));
      // Without the local screen a bare request is built; its detailed type 8 is the one the
      // progress router hands to the local backup screen.
      request = screens_.localBackup ? screens_.localBackup->localBackupRequest(3)
                                     : nlohmann::json{{"operationType", 1}, {"operationDetailedType", 8},
                                                      {"operationData", nlohmann::json::object()}};
      // A local backup runs on this machine's drive whatever the account's kind: only the dedup server
      // sets it apart.
      server = host_.isDedupServer() ? 1 : 0;
      break;
    }
    case ScheduleStop::Restore:
      host_.trace(platform::format("Sending Schedule Stop For OOperationType = EOnlineBackup For User %@", userName));
      request = {{"operationType", static_cast<int>(CoreOperationType::OnlineRestore)},
                 {"operationDetailedType", static_cast<int>(OperationDetailedType::OnlineRestoreOp)},
                 {"operationData", nlohmann::json::object()}};
      break;
  }
  request["actionType"] = static_cast<int>(CoreOperationAction::Stop);
  request["profileName"] = options_.consoleUser();
  request["userName"] = userName;
  request["operationStartType"] = 0;
  request["serverType"] = server;
  if (send_) send_(ClientLinkMessage::make("clientCoreOperation", std::move(request)), kCoreOperationTag);
}

bool CoreOperations::isInCurrentProcess(const std::string& name) const {
  return std::find(currentProcess_.begin(), currentProcess_.end(), name) != currentProcess_.end();
}

void CoreOperations::addToCurrentProcess(const std::string& name) {
  if (!isInCurrentProcess(name)) currentProcess_.push_back(name);
}

std::string CoreOperations::processList() const {
  return core_ops_detail::compact(nlohmann::json(currentProcess_));
}

void CoreOperations::removeJob(const std::string& operationName) {
  // With the name gone, the next progress message under it counts as a first one. A name not in
  // the list changes nothing but is still traced.
  currentProcess_.erase(std::remove(currentProcess_.begin(), currentProcess_.end(), operationName),
                        currentProcess_.end());
  host_.trace(platform::format("Removing Job From Client After completion %@, Current core operation at cleint end %@",
                               operationName, processList()));
}

void CoreOperations::sendEnumerationNow(bool excludeSettings) {
  if (!host_.isDedupServer() || !host_.checkDedupStatusFromPlist()) return;
  nlohmann::json data{{"Profile", options_.consoleUser()},
                      {"UserName", host_.signedInAccountName()},
                      {"BackupsetType", "Online"},
                      {"type", "EnumerationNow"}};
  if (excludeSettings) data["ExcludeSettings"] = "1";
  send_({{"type", "Enumeration"}, {"data", std::move(data)}}, 0);
}

// Looks under the signed-in account in the current-jobs file for this console user's online
// backup. Both type fields must be 0, so a network-drive backup, whose detailed type is 1, does
// not count. An entry with start type 2 is passed over, while one without a start type counts.
bool CoreOperations::isAnyBackupRinning() const {
  const std::string path =
      options_.currentJobs.empty() ? platform::Paths::standardize(DKLocalizedString("CurrentJobs")) : options_.currentJobs;
  const auto jobs = platform::PropertyList::readDictionary(path);
  // When the file gives no dictionary, list is a default iterator that must not be compared, so
  // the next line has to test jobs first.
  const auto list = jobs ? jobs->find(host_.signedInAccountName()) : platform::PlistDict::const_iterator();
  if (!jobs || list == jobs->end() || !list->second.asArray()) return false;
  const std::string console = options_.consoleUser();
  for (const platform::PlistValue& item : *list->second.asArray()) {
    const platform::PlistValue* profile = item.find("profileName");
    const platform::PlistValue* type = item.find("operationType");
    const platform::PlistValue* detailed = item.find("operationDetailedType");
    const platform::PlistValue* start = item.find("operationStartType");
    if (profile && profile->stringValue() == console && type && type->intValue(-1) == 0 && detailed &&
        detailed->intValue(-1) == 0 && (!start || start->intValue(-1) != 2))
      return true;
  }
  return false;
}

// Takes the operation type, detailed type and start type, in that order. For example 0, 1, 1 marks
// the backup screen as running a network-drive backup, launches the monitor and leaves the
// interactive flag off.
void CoreOperations::prepareScreen(long long t, long long d, long long s) {
  if (t == 2 || t == 3) {
    if (RemoteViewController* restore = screens_.restore) {
      const bool trash = d == 3 && (host_.isDedupServer() || host_.isNewDBZtsUser());
      restore->setIsTrashTreeViewRestoreRunning(trash);
      host_.setMIsTrashTreeViewRestoreProgress(trash);
      restore->setMOtherClient(true);
      if (t == 2) {
        restore->setMIsLocalDiskRestore(false);
        restore->setIsOnlineRestoreRunning(true);
      } else {
        restore->setMIsLocalDiskRestore(true);
      }
      if (s == 1) restore->setIsInteractive(false);
      if (RestoresetViewController* set = restore->restoresetViewController()) set->updateRestoreSet();
    }
  } else if (t == 1) {
    if (LocalBackupViewController* local = screens_.localBackup) {
      local->setProgressValueWithJobType("Local");
      local->setMInteractiveOperation(true);
      local->setMOtherClient(true);
      if (s == 1) local->setMInteractiveOperation(false);
    }
  } else if (t == 0) {
    if (BackupViewController* backup = screens_.backup) {
      backup->setProgressValueWithJobType("Online");
      backup->setMInteractiveOperation(true);
      backup->setMOtherClient(true);
      if (d == 1) {
        backup->setIsNetworkDriveBackup(true);
        backup->setIsNetworkDriveBackupRunning(true);
      }
    }
    // The monitor is launched even when there is no backup screen. The interactive flag set to
    // true above is taken back here, so this must stay after it.
    if (s == 1) {
      host_.launchMonitor();
      if (screens_.backup) screens_.backup->setMInteractiveOperation(false);
    }
  }
}

void CoreOperations::didReceiveIPCMessageOperationForProgress(const nlohmann::json& progress) {
  using core_ops_detail::integer;
  const std::string user = core_ops_detail::text(progress, "userName");
  const long long d = integer(progress, "operationDetailedType", -1);
  const long long s = integer(progress, "operationStartType", -1);
  const long long t = integer(progress, "operationType", -1);
  const std::string account = host_.signedInAccountName();
  const bool disconnected = screens_.login && screens_.login->isDisconnected();
  // An empty user is refused by itself: with nobody signed in the account name may be empty too,
  // and the comparison alone would let the message through.
  if (user.empty() || user != account || disconnected) {
    host_.trace(platform::format(
        "ProgressIssue Didn't consider operation tcp message  for data %@ for current user %@ is disconnected %hhd",
        core_ops_detail::compact(progress), account, static_cast<int>(disconnected)));
    return;
  }
  const auto name = detailedTypeName(d);
  if (!name) {
    host_.trace(platform::format("ProgressIssue Couldn't recognize operation Type %d operationDetailedType %d", t, d));
    return;
  }
  // The name comes from the detailed type alone, so operations that share one share an entry.
  // Preparing comes before the routing below, so the screen's flags are set when it takes this
  // same message.
  if (!isInCurrentProcess(*name)) {
    currentProcess_.push_back(*name);
    host_.trace(platform::format(
        "Adding Job at Client at first message received for operation %@, Current core operation at client end %@",
        *name, processList()));
    prepareScreen(t, d, s);
  }
  // A non-empty user was read from progress above, so it is an object here and can be searched by
  // key.
  const auto data = progress.find("operationData");
  const long long versionType =
      data != progress.end() ? integer(*data, "versionRestoreType", -1) : -1;
  // The detailed type is tried before the operation type. With type 2, detailed type 6 and
  // versionRestoreType 1 the version handler gets the message; without that last field the general
  // restore handler does, so the version test must come first.
  if (d == 0 || d == 1) {
    if (screens_.backup) screens_.backup->didReceiveOperationProgress(progress);
  } else if (d == 8) {
    if (screens_.localBackup) screens_.localBackup->didReceiveOperationProgress(progress);
  } else if ((d == 6 || d == 7) && versionType == 1) {
    if (screens_.restore) screens_.restore->didReceiveOperationProgressForVersion(progress);
  } else if (t == 2 || t == 3) {
    if (screens_.restore) screens_.restore->didReceiveOperationProgress(progress);
  } else {
    host_.trace(platform::format("ProgressIssue Couldn't recognize operation Type %d operationDetailedType %d", t, d));
  }
}

}  // namespace velmor::app
