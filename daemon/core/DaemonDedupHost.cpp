#include "daemon/core/DaemonDedupHost.h"

#include "common/db/DataBaseController.h"
#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/ConsoleSessionHandle.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/TimerData.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace {

constexpr int kTagApplication = 100;
constexpr std::int64_t kBackupSlot = 0;

std::string textMember(const nlohmann::json& data, const char* key) {
  const auto it = data.is_object() ? data.find(key) : data.end();
  return data.is_object() && it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DaemonDedupHost::DaemonDedupHost(UserDS& registry, VelmorCoreOperationsCoordinator* coordinator,
                                 VelmorDaemonController* controller)
    : registry_(registry),
      coordinator_(coordinator),
      controller_(controller),
      traceQueue_(platform::DispatchQueue::serial("dedupTraceQueue")) {}

void DaemonDedupHost::sendToProfile(const nlohmann::json& message, std::string_view profile,
                                    std::string_view account) {
  const auto data = message.contains("data") ? message.at("data") : nlohmann::json("");
  // In order, and off the caller's thread, which may hold a user's rights while sends are traced.
  // The registry outlives every queued send (the daemon's is the process's).
  traceQueue_->async([registry = &registry_, framed = ClientLinkMessage::make(textMember(message, "type"), data),
                      profile = std::string(profile), account = std::string(account)] {
    registry->sendTCPToClientSpecifiedProfileWithData(framed, kTagApplication, profile, account);
  });
}

void DaemonDedupHost::sendScanningStatus(std::string_view backupType, std::string_view profile,
                                         std::string_view account, bool shouldStop, bool isDBUpdate) {
  const char* state = isDBUpdate ? "dbCleaning" : shouldStop ? "stop" : "start";
  sendToProfile({{"type", "scanningStatus"},
                 {"data",
                  {{"profile", profile}, {"UserName", account}, {"backuptype", backupType}, {"state", state}}}},
                profile, account);
  dedupTrace(platform::format("Send scanning status : %@ User : %@ Profile : %@", std::string(state),
                              std::string(account), std::string(profile)));
}

bool DaemonDedupHost::validateBackupTimer(std::string_view profile) {
  const auto record = registry_.getTimerDataForProfileName(profile);
  // Only the pointer is read here: nothing arms the timer yet, and the main thread alone ever would.
  return record && record->startBackupTimer() != nullptr;
}

void DaemonDedupHost::initiateBackupTimer(const nlohmann::json& details) {
  const std::string profile = textMember(details, "profileName");
  const std::string account = textMember(details, "userName");
  if (profile.empty() || account.empty() || !registry_.isDedupServerForUserName(account)) return;
  const bool isCDP = details.contains("isCDP") && details.at("isCDP").is_boolean() && details.at("isCDP").get<bool>();
  auto record = registry_.getTimerDataForProfileName(profile);
  if (!record || record->username() != account) {
    if (record) registry_.removeTimerDataForProfile(profile);
    record = registry_.createTimerDataWithDetailsAndAdd(details);
    if (!record) return;
    record->setMainController(controller_);
  }
  record->setIsCDPEvent(isCDP);
  // The record's own arming does nothing yet, so no timer runs and the next completed walk asks again.
  record->initiateBackupTimer(0);
}

void DaemonDedupHost::updateBackupSetSizeDetails(int backupType, std::string_view account, std::string_view profile,
                                                 const nlohmann::json&) {
  // The profile's console session of this account pushes the set's record, without content, on its
  // WebSocket channel; the polling route has no such push. The sizes themselves are not sent.
  const auto session = registry_.connChannelForProfile(profile);
  if (!session || session->userName() != account || session->shouldFollowPollingFlow() ||
      !session->hasWebSocketChannel())
    return;
  // Off the walking thread, in order with the enumerator's other notices.
  traceQueue_->async([session, channel = std::string(backupType == 1 ? "defaultbackupset" : "localbackupset")] {
    session->pushDataForChannel(channel, nullptr);
  });
}

std::optional<nlohmann::json> DaemonDedupHost::currentBackupDetails(std::string_view account,
                                                                    std::string_view profile) {
  if (!coordinator_) return std::nullopt;
  if (!coordinator_->doesOperationExistForUser(account, kBackupSlot, profile)) return std::nullopt;
  auto details = coordinator_->getDetailsOfOngoingOperationForUser(account, kBackupSlot);
  if (!details.is_object() || details.empty()) return std::nullopt;
  return details;
}

int DaemonDedupHost::typeOfUser(std::string_view account) { return registry_.typeOfUser(account); }

std::shared_ptr<velmor::DataBaseController> DaemonDedupHost::fileDatabase(std::string_view account,
                                                                          std::string_view profile) {
  return registry_.dbControllerForUser(account, profile);
}

void DaemonDedupHost::dedupTrace(std::string_view line) {
  traceQueue_->async([text = std::string(line)] { DaemonTrace::dedup(text); });
}

}  // namespace velmor::daemon
