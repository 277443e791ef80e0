#include "monitor/link/MonitorMessageDispatch.h"

#include <map>
#include <utility>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/ScheduleChangeResult.h"

namespace velmor::monitor {
namespace dispatch_detail {

std::string textAt(const nlohmann::json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isTrue(const nlohmann::json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) {
    const std::string text = it->get<std::string>();
    return text == "true" || text == "1" || text == "yes";
  }
  return false;
}

}  // namespace dispatch_detail

MonitorMessageDispatch::MonitorMessageDispatch(MonitorLinkActions& actions, MonitorMessageTexts texts)
    : actions_(actions), texts_(std::move(texts)) {}

int MonitorMessageDispatch::messageEnum(const std::string& type) {
  static const std::map<std::string, int> kTypes{
      {"OpenDesktopNotification", 0}, {"ShowDesktopNotification", 1}, {"SetToolTip", 2},
      {"PingMessage", 3},             {"ScheduledBackupStatus", 4},   {"OpenWindowforUpgrade", 5},
      {"OpenWindowToViewFile", 6},    {"SetPauseState", 7},           {"SetResumeState", 8},
      {"SetPermisson", 9},            {"InProgressLog", 10},          {"ResetProfileUser", 16},
      {"RemoteManage", 19}};
  auto it = kTypes.find(type);
  return it == kTypes.end() ? 0 : it->second;
}

bool MonitorMessageDispatch::takesAtOnce(const DaemonMessageFields& fields) {
  if (fields.type() != ScheduleChangeResult::kType) return false;
  actions_.scheduleChangeAnswered(fields.at(1));
  return true;
}

void MonitorMessageDispatch::didReceiveIPCMessage(const DaemonMessageFields& fields) {
  if (fields.type() == AccountSettingChange::kResultType) {
    const nlohmann::json& result = fields.at(1);
    if (!result.is_object()) return;
    if (dispatch_detail::textAt(result, "result") == "saved")
      actions_.settingSaved(dispatch_detail::textAt(result, "setting"));
    else
      actions_.settingNotSaved(dispatch_detail::textAt(result, "setting"), dispatch_detail::textAt(result, "reason"));
    return;
  }
  const std::string type = texts_.GetMessageforID(fields.type());
  if (type == "Progress") return;
  const nlohmann::json& data = fields.at(1);
  // The daemon's word that it opened the root folder again carries the empty text as its data.
  if (messageEnum(type) == 9) {
    actions_.postGotPermissionInfo();
    return;
  }
  if (!data.is_object()) return;
  switch (messageEnum(type)) {
    case 1:
      sessionLog_ = dispatch_detail::textAt(data, "SessionLogPath");
      actions_.displayDesktopNotfn(data);
      break;
    case 2:
      actions_.setStatusMenuToolTipWithMessage(DKLocalizedString(dispatch_detail::textAt(data, "message")));
      break;
    case 4: {
      const std::string message = dispatch_detail::textAt(data, "message");
      if (message == "Start") {
        actions_.setOperationInProgress(true);
        actions_.multipleMacOptionsBtnForZTS();
      } else if (message == "Terminate") {
        actions_.setOperationInProgress(false);
        actions_.setStatusMenuToolTipWithMessage("Dunmeer");
      }
      break;
    }
    case 7:
      if (!actions_.isSchedulePaused()) actions_.SCpauseresume(1);
      break;
    case 8:
      if (actions_.isSchedulePaused()) actions_.SCpauseresume(0);
      break;
    case 10:
      actions_.receivelogNotification(data);
      break;
    case 19:
      remoteManage(data);
      break;
    default:
      break;
  }
}

void MonitorMessageDispatch::remoteManage(const nlohmann::json& data) {
  const std::string channel = dispatch_detail::textAt(data, "ChannelType");
  if (channel == "remoteInstall") {
    actions_.remoteInstall();
    return;
  }
  if (channel == "updateprogress") {
    actions_.showUpdateInProgress();
    return;
  }
  // The rest act for a signed-in account only.
  if (actions_.previouslyLoggedInUser().empty()) return;
  if (channel == "StartStop") {
    actions_.webManagementStartStop(dispatch_detail::isTrue(data, "disable"));
  } else if (channel == "SendErrorReport") {
    if (auto it = data.find("SendErrorReportData"); it != data.end()) actions_.sendErrorReportServer(*it);
  } else if (channel == "DeleteLog") {
    actions_.deleteLogFromRemote(data.value("logFile", nlohmann::json()), data.value("operation", nlohmann::json()));
  }
}

void MonitorMessageDispatch::didReceiveIPCMessageOperationForProgress(const nlohmann::json& progress) {
  const std::string user = dispatch_detail::textAt(progress, "userName");
  if (user != actions_.currentScheduleUser()) {
    if (!actions_.currentScheduleUser().empty()) return;
    // No job followed yet (the monitor may have started during one): the schedules say which it is.
    actions_.isScheduleBackupInProgress();
    if (user != actions_.currentScheduleUser()) return;
  }
  auto type = progress.find("progressType");
  if (type == progress.end() || !type->is_number_integer()) return;
  switch (type->get<int>()) {
    case 0: actions_.operationStartedWithData(progress); break;
    case 1: actions_.operationReceivedProgressDataWithData(progress); break;
    case 2: actions_.operationEnumCompletedWithData(progress); break;
    case 3: actions_.showRetrying(); break;
    case 4: actions_.receivedPauseForScheduleOperationWithData(progress); break;
    case 5: actions_.resetViewAfterPauseForScheduleOperationWithData(progress); break;
    case 6: actions_.didReceiveCompleteOperationProgress(progress); break;
    default: break;
  }
}

}  // namespace velmor::monitor
