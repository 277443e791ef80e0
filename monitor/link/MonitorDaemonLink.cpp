#include "monitor/link/MonitorDaemonLink.h"

#include <utility>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor::monitor {

const std::vector<std::string>& MonitorDaemonLink::messageFieldKeys() {
  static const std::vector<std::string> kKeys{"State", "UserName", "operation", "newOperation"};
  return kKeys;
}

MonitorDaemonLink::MonitorDaemonLink(DaemonLink::Options options, Context context, DaemonLinkReceiver& receiver)
    : context_(std::move(context)) {
  options.profileName = context_.profileName;
  options.accountUserName = context_.accountUserName;
  options.ping = [this] { return pingMessage(); };
  options.messageFieldKeys = messageFieldKeys();
  link_ = std::make_unique<DaemonLink>(std::move(options), receiver);
}

nlohmann::json MonitorDaemonLink::pingMessage() const {
  nlohmann::json data{{"profileName", context_.profileName},
                      {"velmorUserName", context_.accountUserName ? context_.accountUserName() : std::string()}};
  nlohmann::json inProgress = context_.inProgress ? context_.inProgress() : nlohmann::json::array();
  if (inProgress.is_array() && !inProgress.empty()) data["inProgress"] = std::move(inProgress);
  if (context_.clearInProgress) context_.clearInProgress();
  return ClientLinkMessage::make("PingFromMonitor", std::move(data));
}

nlohmann::json MonitorDaemonLink::coreOperationRequest(const nlohmann::json& details, int action) const {
  nlohmann::json request = details.is_object() ? details : nlohmann::json::object();
  request["profileName"] = context_.consoleUserName ? context_.consoleUserName() : std::string();
  request["userName"] = context_.currentScheduleUser ? context_.currentScheduleUser() : std::string();
  request["operationStartType"] = 1;
  request["actionType"] = action;
  const int scheduleType = context_.currentScheduleType ? context_.currentScheduleType() : 0;
  request["operationType"] = scheduleType == 1 ? 2 : 0;
  // 1 dedup, 0 the storage service, 3 rsync: the daemon serves the account by the kind the application names.
  const bool dedup = context_.isDedupServer && context_.isDedupServer();
  const bool storage = !context_.isStorageServiceAccount || context_.isStorageServiceAccount();
  request["serverType"] = dedup ? 1 : (storage ? 0 : 3);
  return request;
}

bool MonitorDaemonLink::sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action) {
  return link_->sendData(ClientLinkMessage::make("clientCoreOperation", coreOperationRequest(details, action)),
                         kCoreOperationTag);
}

bool MonitorDaemonLink::changePermission() {
  return link_->sendData(ClientLinkMessage::make("SetPermission", ""), kPermissionTag);
}

}  // namespace velmor::monitor
