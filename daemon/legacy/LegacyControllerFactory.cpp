/*
 * Turns a client's JSON message into a controller in two stages. startFromMessage checks the
 * message and copies what passed into a LegacyStart; controllerForStart hands that to the maker
 * registered for its kind, or to the unavailable controller, and then has the controller set up
 * its user details. Some helpers refuse a bad value, while others read a missing or mistyped one
 * as empty text or false and leave the verdict to the caller's next check. A refusal at either
 * stage comes back as an empty result, and why may be null throughout.
 */
#include "daemon/legacy/LegacyControllerFactory.h"

#include "common/foundation/AccountNames.h"
#include "daemon/legacy/UnavailableLegacyController.h"

namespace velmor::daemon {

namespace legacy_factory_detail {

bool refuseStart(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

std::optional<LegacyStart> refusedStart(std::string* why, std::string reason) {
  refuseStart(why, std::move(reason));
  return std::nullopt;
}

// A per-job name: absent (empty), or a text that is one plain path component.
bool component(const nlohmann::json& job, const char* key, std::string& out) {
  // An absent or null key leaves out as it was, so the field keeps its empty default and the start
  // goes on. A number is refused, not converted to text.
  const auto found = job.find(key);
  if (found == job.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  // Empty text counts as no name given. out already holds the text when the answer is false, so a
  // caller has to drop the whole start on a refusal.
  return out.empty() || isSinglePathComponent(out);
}

// An absolute path without "." or ".." parts and without a NUL.
bool isPlainAbsolutePath(const std::string& path) {
  // A NUL would end the path early in C file calls, so the path checked and the path used would
  // differ.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  std::size_t start = 1;
  // The bound includes size() so that the text after the last slash is looked at even when it is
  // empty. For "/Volumes/.." (11 characters) the parts begin at 1 and 9, and the second one, "..",
  // refuses the path. Empty parts pass, as in "/a/" or "//a".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Clients may send a flag as true, as a non-zero number or as the text "1" or "true". Everything
// else, such as "TRUE", "yes" or null, reads as false and refuses nothing.
bool flagOf(const nlohmann::json& job, const char* key) {
  const auto found = job.find(key);
  if (found == job.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  if (found->is_string()) return found->get<std::string>() == "1" || found->get<std::string>() == "true";
  return false;
}

std::string messageText(const nlohmann::json& job, const char* key) {
  const auto found = job.find(key);
  return found != job.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace legacy_factory_detail

using namespace legacy_factory_detail;

LegacyControllerFactory::LegacyControllerFactory(LegacyHost& host, std::shared_ptr<platform::Clock> clock)
    : host_(host), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

std::optional<LegacyStart> LegacyControllerFactory::startFromMessage(const nlohmann::json& job, std::string* why) {
  if (!job.is_object()) return refusedStart(why, "the message is no dictionary");
  LegacyStart start;
  start.jobType = messageText(job, "JobType");
  if (start.jobType == "IntBackup") {
    start.kind.kind = LegacyKind::online;
  } else if (start.jobType == "IntLocalBackup") {
    start.kind.kind = LegacyKind::local;
  } else if (start.jobType == "IntRestore" || start.jobType == "VersionRestore") {
    start.kind.kind = LegacyKind::restore;
    // Either flag makes the restore local, but localRestoreJob is set only by the
    // "LocalIntRestore" job type below.
    start.kind.localRestore = flagOf(job, "isLocalRestore") || flagOf(job, "isWifiRestore");
  } else if (start.jobType == "LocalIntRestore") {
    start.kind.kind = LegacyKind::restore;
    start.kind.localRestore = true;
    start.kind.localRestoreJob = true;
  } else {
    return refusedStart(why, "the job type is not one of the older route's");
  }
  start.account = messageText(job, "UserName");
  if (!isValidAccountName(start.account)) return refusedStart(why, "the account name is not valid");
  const auto profile = OperationProfile::forName(messageText(job, "Profile"));
  if (!profile) return refusedStart(why, "the profile is no local user with a home folder");
  start.profile = *profile;
  // The checks stop at the first bad name, and one reason covers all three.
  if (!component(job, "mpcName", start.mpcName) || !component(job, "device_id", start.deviceId) ||
      !component(job, "nick_name", start.nickName))
    return refusedStart(why, "a machine, device or nick name is not one plain folder name");
  if (const auto drive = job.find("DriveName"); drive != job.end() && !drive->is_null()) {
    if (!drive->is_string()) return refusedStart(why, "the drive name is no text");
    start.driveName = drive->get<std::string>();
    // "Disk1" passes as one folder name and "/Volumes/Disk1" as an absolute path. "Volumes/Disk1"
    // is neither, and refuses the start.
    if (!start.driveName.empty() && !isSinglePathComponent(start.driveName) && !isPlainAbsolutePath(start.driveName))
      return refusedStart(why, "the drive is neither one folder name nor an absolute path");
  }
  start.isRemoteStart = flagOf(job, "isRemoteStart");
  // The message goes along whole, as received. Only the fields copied into start above have been
  // through the checks.
  start.message = job;
  return start;
}

std::shared_ptr<LegacyOperationController> LegacyControllerFactory::controllerForStart(const nlohmann::json& job,
                                                                                       std::string* why) {
  auto start = startFromMessage(job, why);
  if (!start) return nullptr;
  // The kind is copied out first because start is moved into the controller below and must not be
  // read after that.
  const LegacyKind kind = start->kind.kind;
  std::shared_ptr<LegacyOperationController> controller;
  // An empty Maker counts as none, since calling an empty std::function throws.
  if (const auto maker = makers_.find(kind); maker != makers_.end() && maker->second)
    controller = maker->second(std::move(*start), host_);
  else
    controller = std::make_shared<UnavailableLegacyController>(std::move(*start), host_, clock_);
  // A maker may return nullptr. The user details are set before the controller is handed out, so a
  // caller never receives one whose setup failed.
  if (!controller || !controller->setUserDetails(why)) return nullptr;
  return controller;
}

void LegacyControllerFactory::setMaker(LegacyKind kind, Maker maker) { makers_[kind] = std::move(maker); }

}  // namespace velmor::daemon
