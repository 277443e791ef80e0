// What the monitor does with each daemon message: the type table (`messageEnum:`), the "RemoteManage"
// channels, and the filter that lets through only the progress of the scheduled job the scheduler follows.
// The actions themselves belong to the controller's parts, reached through MonitorLinkActions. Main thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/widgets/DaemonLinkReceiver.h"
#include "monitor/link/MonitorMessageTexts.h"

namespace velmor::monitor {

// The controller's operations that the daemon's messages reach; empty defaults.
class MonitorLinkActions {
 public:
  virtual ~MonitorLinkActions() = default;
  virtual void displayDesktopNotfn(const nlohmann::json& /*details*/) {}
  virtual void setStatusMenuToolTipWithMessage(const std::string& /*message*/) {}
  virtual void setOperationInProgress(bool /*running*/) {}
  virtual void multipleMacOptionsBtnForZTS() {}
  virtual bool isSchedulePaused() const { return false; }
  virtual void SCpauseresume(int /*senderTag*/) {}
  virtual void postGotPermissionInfo() {}
  virtual void receivelogNotification(const nlohmann::json& /*row*/) {}
  virtual void removeInprogressLog() {}
  virtual void remoteInstall() {}
  virtual void showUpdateInProgress() {}
  virtual std::string previouslyLoggedInUser() const { return {}; }
  virtual void webManagementStartStop(bool /*disable*/) {}
  virtual void sendErrorReportServer(const nlohmann::json& /*report*/) {}
  virtual void deleteLogFromRemote(const nlohmann::json& /*logFile*/, const nlohmann::json& /*operation*/) {}
  // The daemon did not store a setting the person changed: the setting's name (AccountSettingChange's) and
  // the daemon's sentence why.
  virtual void settingNotSaved(const std::string& /*setting*/, const std::string& /*reason*/) {}
  // The daemon stored a setting this monitor sent (AccountSettingChange's name of it).
  virtual void settingSaved(const std::string& /*setting*/) {}

  // The scheduler's followed job, and its re-read of the schedules.
  virtual std::string currentScheduleUser() const { return {}; }
  // The daemon's answer to a change of the schedules ("ScheduleChangeResult"), as it arrives.
  virtual void scheduleChangeAnswered(const nlohmann::json& /*data*/) {}
  virtual void isScheduleBackupInProgress() {}
  // The progress window's handlers, by progressType.
  virtual void operationStartedWithData(const nlohmann::json& /*message*/) {}
  virtual void operationReceivedProgressDataWithData(const nlohmann::json& /*message*/) {}
  virtual void operationEnumCompletedWithData(const nlohmann::json& /*message*/) {}
  virtual void showRetrying() {}
  virtual void receivedPauseForScheduleOperationWithData(const nlohmann::json& /*message*/) {}
  virtual void resetViewAfterPauseForScheduleOperationWithData(const nlohmann::json& /*message*/) {}
  virtual void didReceiveCompleteOperationProgress(const nlohmann::json& /*message*/) {}
};

class MonitorMessageDispatch : public DaemonLinkReceiver {
 public:
  // Requires: actions outlives the dispatch.
  MonitorMessageDispatch(MonitorLinkActions& actions, MonitorMessageTexts texts = MonitorMessageTexts());

  static int messageEnum(const std::string& type);

  void didReceiveIPCMessage(const DaemonMessageFields& fields) override;
  void didReceiveIPCMessageOperationForProgress(const nlohmann::json& progress) override;
  // The scheduler's answers to its changes of the schedules.
  bool takesAtOnce(const DaemonMessageFields& fields) override;
  void daemonLinkWasLost() override { actions_.removeInprogressLog(); }

  // `mSessionLogScheduledBackup`: the session log of the last desktop notification.
  const std::string& sessionLogScheduledBackup() const { return sessionLog_; }
  const MonitorMessageTexts& texts() const { return texts_; }

 private:
  void remoteManage(const nlohmann::json& data);

  MonitorLinkActions& actions_;
  MonitorMessageTexts texts_;
  std::string sessionLog_;
};

}  // namespace velmor::monitor
