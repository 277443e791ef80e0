/*
 * Builds the JSON messages that tell clients about a running operation and routes them by start
 * type, profile and account. One template is stored at the start; each message is a copy of it
 * with another progress type, and some get their own operation data. Until the template exists the
 * copies are null, which the senders take as nothing to send. The mutex guards the template and
 * the routing fields, and is released before the host is called.
 */
#include "daemon/engine/OperationProgressMessages.h"

#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/EngineHost.h"

namespace velmor::daemon {

namespace progress_messages_detail {

// Detailed types of version restores.
constexpr std::int64_t kVersionRestore = 6;
constexpr std::int64_t kVersionRestoreOfItems = 7;

// Both conditions must hold: detailed type 6 with a model type of 1 qualifies, detailed type 5
// with the same model does not. The key this puts into the template is what
// completionMessageWithStatus later looks for before it adds a restore location.
bool isOneFileVersionRestore(std::int64_t detailedType, const VelmorOperationDataModel& model) {
  return (detailedType == kVersionRestore || detailedType == kVersionRestoreOfItems) &&
         model.versionModel().versionRestoreType() == 1;
}

}  // namespace progress_messages_detail

OperationProgressMessages::OperationProgressMessages(EngineHost* host, std::shared_ptr<platform::Clock> clock)
    : host_(host), throttle_(clock ? std::move(clock) : platform::Clock::real()) {}

void OperationProgressMessages::initializeOpProgressDict(const Identity& identity,
                                                         const VelmorOperationDataModel& model) {
  nlohmann::json operationData = nlohmann::json::object();
  if (progress_messages_detail::isOneFileVersionRestore(identity.operationDetailedType, model))
    operationData["versionRestoreType"] = 1;
  nlohmann::json dict = {
      {"type", kMessageType},
      {"operationType", identity.operationType},
      {"operationDetailedType", identity.operationDetailedType},
      {"operationStartType", identity.operationStartType},
      {"userName", identity.userName},
      {"profileName", identity.profileName},
      {"progressType", kStarted},
      {"operationData", std::move(operationData)},
  };
  // The message is put together before the lock is taken. Template and routing fields then change
  // under one lock, so a sender never reads the start type of one operation with the profile of
  // another.
  std::lock_guard lock(mutex_);
  startType_ = identity.operationStartType;
  userName_ = identity.userName;
  profileName_ = identity.profileName;
  opProgressDict_ = std::move(dict);
}

nlohmann::json OperationProgressMessages::opProgressDict() const {
  std::lock_guard lock(mutex_);
  return opProgressDict_;
}

nlohmann::json OperationProgressMessages::messageWithProgressType(int progressType) const {
  nlohmann::json message = opProgressDict();
  // A null template must stay null: assigning a key to a null JSON value would turn it into an
  // object, and the callers' is_object checks would then let a message without identity through.
  if (message.is_object()) message["progressType"] = progressType;
  return message;
}

void OperationProgressMessages::sendStartTCPToClientForOperation() {
  sendTCPMessageWithData(messageWithProgressType(kStarted), kStarted);
}

void OperationProgressMessages::sendTCPMessageWithData(const nlohmann::json& message, int /*type*/) {
  if (!host_ || !message.is_object()) return;
  std::int64_t startType = 0;
  std::string userName, profileName;
  {
    // The routing fields are copied out in this block so that the mutex is free again during the
    // host calls below.
    std::lock_guard lock(mutex_);
    // Nobody is told of an operation whose template was never built.
    if (!opProgressDict_.is_object()) return;
    startType = startType_;
    userName = userName_;
    profileName = profileName_;
  }
  if (startType == CoreOperationRequest::kCDPStart) return;
  // The operation's own profile only: another user's client that names the same account hears nothing.
  host_->sendToApplicationOfProfile(message, kWriteTag, profileName, userName);
  // A scheduled operation sends the same message twice, first to the application and then to the
  // monitor; other start types that get this far reach the application only.
  if (startType == CoreOperationRequest::kScheduleStart) host_->sendToMonitorOfProfile(message, kWriteTag, profileName);
}

void OperationProgressMessages::pushPauseResumeState(const VelmorOperationDataModel& model) {
  // Any state other than paused is reported as resumed, so the model has to hold its new state
  // before this is called.
  const int type =
      model.operationCurrentState() == VelmorOperationDataModel::kStatePaused ? kPaused : kResumed;
  sendTCPMessageWithData(messageWithProgressType(type), type);
}

void OperationProgressMessages::sendProgressType(int progressType) {
  sendTCPMessageWithData(messageWithProgressType(progressType), progressType);
}

void OperationProgressMessages::operationDidStart() { throttle_.operationDidStart(); }

void OperationProgressMessages::addStateKeys(nlohmann::json& operationData,
                                             const VelmorOperationDataModel& model) {
  if (model.engineFileCreationState() == VelmorOperationDataModel::kFileCreationDone)
    operationData["enumCompleted"] = true;
  if (model.operationCurrentState() == VelmorOperationDataModel::kStatePaused)
    operationData["pauseState"] = true;
}

nlohmann::json OperationProgressMessages::operationDidReceiveSuccessFileData(
    const nlohmann::json& details, const VelmorOperationDataModel& model) {
  // Built before the throttle is asked, because the caller gets these keys back even when no
  // message goes out.
  nlohmann::json progress = {{"progressData", details}};
  addStateKeys(progress, model);
  nlohmann::json message = messageWithProgressType(kProgress);
  // The throttle is asked only when there is a template, so calls made before that do not touch
  // it.
  if (message.is_object() && throttle_.shouldSendNow()) {
    nlohmann::json& operationData = message["operationData"];
    if (!operationData.is_object()) operationData = nlohmann::json::object();
    // Merging keeps what the template already holds: a one-file version restore sends
    // versionRestoreType beside progressData.
    operationData.update(progress);
    sendTCPMessageWithData(message, kProgress);
  }
  return progress;
}

void OperationProgressMessages::resendLastProgress(const nlohmann::json& lastDetails,
                                                   const VelmorOperationDataModel& model) {
  nlohmann::json operationData = nlohmann::json::object();
  int type = kStarted;
  // Details without a file name count as no progress yet, and the client gets the started type
  // with the state keys alone.
  if (lastDetails.is_object() && lastDetails.contains("filename")) {
    type = kProgress;
    operationData["progressData"] = lastDetails;
  }
  addStateKeys(operationData, model);
  nlohmann::json message = messageWithProgressType(type);
  if (!message.is_object()) return;
  // This replaces the template's operation data instead of merging into it, so versionRestoreType
  // is not part of a resent message.
  message["operationData"] = std::move(operationData);
  sendTCPMessageWithData(message, type);
}

int OperationProgressMessages::completionStatusForManagerStatus(int status) {
  if (status == 3) return 2;
  if (status == 2) return 1;
  return 0;
}

nlohmann::json OperationProgressMessages::completionMessageWithStatus(
    int status, const nlohmann::json& statusData, const std::optional<std::string>& restoreLocation) const {
  nlohmann::json message = messageWithProgressType(kCompleted);
  // Without status data the message goes back with type 6 and the template's operation data, and
  // has no completionStatus key.
  if (!message.is_object() || !statusData.is_object() || statusData.empty()) return message;
  nlohmann::json operationData = message.value("operationData", nlohmann::json::object());
  operationData.update(statusData);
  // Set after the merge, so an entry of the same name in the status data cannot override the
  // mapped value. Manager status 3, for example, ends up as 2.
  operationData["completionStatus"] = completionStatusForManagerStatus(status);
  if (restoreLocation && operationData.contains("versionRestoreType"))
    operationData["restoreLocation"] = *restoreLocation;
  message["operationData"] = std::move(operationData);
  return message;
}

}  // namespace velmor::daemon
