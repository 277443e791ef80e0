#include "daemon/core/ContinuousProtection.h"

#include <nlohmann/json.hpp>

#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/ClientLinkTrace.h"
#include "daemon/core/DaemonCDPHost.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/scheduler/VelmorZTSCDPBackupController.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

namespace {

std::string cdpMessageText(const nlohmann::json& data, const char* key) {
  if (!data.is_object()) return {};
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void cdpRefuse(std::string_view type, std::string_view why) {
  ClientLinkTrace::refusal("Refused " + std::string(type) + " message: " + std::string(why));
}

}  // namespace

ContinuousProtection::ContinuousProtection(VelmorDaemonController& controller, std::shared_ptr<platform::Clock> clock)
    : controller_(controller),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      host_(std::make_unique<DaemonCDPHost>(controller, clock_)),
      backup_(std::make_unique<VelmorZTSCDPBackupController>(*host_)) {
  target_->backup = backup_.get();
}

// The controller goes first: it stops its watch and timer and waits for its queue before the host goes.
ContinuousProtection::~ContinuousProtection() {
  {
    std::lock_guard guard(target_->mutex);
    target_->backup = nullptr;
  }
  backup_.reset();
}

void ContinuousProtection::start(const std::string& account, const std::string& consoleUser) {
  std::string user = account;
  // A console user whose home folder is named otherwise than the user: the account of that user's own
  // last-login details, read without following links.
  if (user.empty() && UserDS::isValidName(consoleUser)) {
    if (const auto profile = platform::ProfileFiles::forUser(consoleUser)) {
      const std::string path =
          platform::Paths::join(profile->home, velmor::DKLocalizedString("LastUserLoginDetailsFilePath"));
      if (const auto details = platform::ProfileFiles::readDictionary(*profile, path))
        if (const auto it = details->find("VelmorUsername"); it != details->end()) user = it->second.stringValue();
    }
  }
  backup_->initializeCDPControllerForUser(user, consoleUser);
  DaemonTrace::daemon("initializeCDPControllerForUser from awakefromnib");
}

void ContinuousProtection::cdpTimerMessage(const nlohmann::json& data, const Socket& socket) {
  const std::string account = cdpMessageText(data, "userName");
  const std::string profile = cdpMessageText(data, "profileName");
  if (!UserDS::isValidName(account) || !UserDS::isValidName(profile)) {
    cdpRefuse("CDPTimer", "invalid account or profile name");
    return;
  }
  // One user's client never switches another profile's protection.
  if (!socket || !socket->mayActForProfile(profile)) {
    cdpRefuse("CDPTimer", "a profile the client may not act for");
    return;
  }
  backup_->receivedCDPUpdateMessageWithDetails({{"userName", account}, {"profileName", profile}});
}

void ContinuousProtection::loginMessage(const nlohmann::json& data, const Socket& socket, bool normal) {
  const std::string account = cdpMessageText(data, "velmorUserName");
  const std::string profile = cdpMessageText(data, "profileName");
  if (!UserDS::isValidName(account) || !UserDS::isValidName(profile)) return;
  if (!socket || !socket->mayActForProfile(profile)) return;
  UserDS& registry = controller_.registry();
  if (!registry.profileLoginDetailsNameAccount(profile, account)) return;
  // One controller serves the machine: another profile's protection that is on stays as it is.
  if (!loginMayServe(*backup_, profile)) {
    DaemonTrace::daemon(platform::format("Continuous protection stays with profile %@: the login of profile %@ "
                                         "does not take it over",
                                         backup_->profileName(), profile));
    return;
  }
  if (backup_->cdpController()) {
    // Another account took over, or a dedup account's application signed in again by itself.
    const bool stop = normal ? backup_->userName() != account : registry.isDedupServerForUserName(account);
    if (stop) backup_->stopCDPController();
  }
  const nlohmann::json details = {{"UserName", account}, {"Profile", profile}};
  // The controller only posts to its own queue here, so the clock's thread is never held.
  clock_->callAt(clock_->now() + kLoginDelay, [target = target_, details, profile] {
    std::lock_guard guard(target->mutex);
    // Another profile may have set its protection up meanwhile.
    if (target->backup && loginMayServe(*target->backup, profile)) target->backup->timerCallForInitilazeCDP(details);
  });
}

bool ContinuousProtection::loginMayServe(const VelmorZTSCDPBackupController& backup, std::string_view profile) {
  const std::string served = backup.profileName();
  const bool on = backup.cdpController() != nullptr || backup.isCDPRunning();
  return served.empty() || served == profile || !on;
}

void ContinuousProtection::logoutMessage(const nlohmann::json& data, const Socket& socket) {
  const std::string account = cdpMessageText(data, "velmorUserName");
  const std::string profile = cdpMessageText(data, "profileName");
  if (account.empty() || !socket || !socket->mayActForProfile(profile)) return;
  if (backup_->userName() == account && backup_->profileName() == profile) backup_->stopCDPController();
}

void ContinuousProtection::backupSetChanged() {
  if (backup_->userName().empty()) return;
  if (backup_->accountType() == VelmorZTSCDPBackupController::kAccountTypeDedup || backup_->isCDPRunning())
    backup_->changeBackupSetArray();
}

void ContinuousProtection::enumerationNowChanged(const std::string& account, const std::string& profile) {
  // The protection of that profile and account alone: another profile's change never reloads it.
  if (backup_->userName().empty() || !UserDS::isValidName(account) || backup_->userName() != account ||
      backup_->profileName() != profile)
    return;
  if (controller_.registry().typeOfUser(account) == VelmorZTSCDPBackupController::kAccountTypeDedup)
    backup_->changeBackupSetArray();
}

void ContinuousProtection::excludeSettingsChanged(const nlohmann::json& data, const Socket& socket) {
  const std::string account = cdpMessageText(data, "UserName");
  if (account.empty() || account != backup_->userName() || !backup_->isCDPRunning()) return;
  if (!socket || !socket->mayActForProfile(backup_->profileName())) {
    cdpRefuse("ExcludeChanged", "a profile the client may not act for");
    return;
  }
  backup_->excludeChanged();
}

}  // namespace velmor::daemon
