// The main controller's logs: the operation logs of what the application runs itself (their index records
// beside the daemon's, their reports, uploads and the web console's outcome), the log viewer it keeps in
// step with the period notices without a window of its own (the application shows its logs through the
// monitor), and what both ask of the application. Made with make_shared (the operation logs hold it
// weakly). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/AccountRecord.h"
#include "app/shell/LogViewerPeriods.h"
#include "common/logging/ApplicationOperationLogs.h"
#include "common/logging/ApplicationOperationLogsHost.h"
#include "common/logging/OnlineLogController.h"
#include "common/widgets/LogViewController.h"
#include "common/widgets/LogViewOwner.h"
#include "platform/Clock.h"
#include "platform/DistributedNotificationCenter.h"

namespace velmor::app {

class MainControllerLogs : public ApplicationOperationLogsHost,
                           public widgets::LogViewOwner,
                           public LogViewerPeriods,
                           public std::enable_shared_from_this<MainControllerLogs> {
 public:
  struct Hooks {
    std::function<const AccountRecord&()> account;
    std::function<std::string()> profileName;
    std::function<void(const nlohmann::json&, int)> send;
    std::function<void(const std::string&)> trace;
  };
  struct Folders {
    std::string sessionLogs;  // the user's session-log folder ("LOGXML" inside holds the index)
    std::string home;
  };

  MainControllerLogs(Hooks hooks, Folders folders, std::shared_ptr<platform::Clock> clock);
  ~MainControllerLogs() override;

  // Makes the operation logs and the window-less viewer; the viewer follows the period notices of the
  // center (none: it follows those handed to sortLogs only).
  void start(platform::DistributedNotificationCenter* center);
  ApplicationOperationLogs* operationLogs() const { return logs_.get(); }
  const std::shared_ptr<OnlineLogController>& sessionLog() const { return sessionLog_; }
  widgets::LogViewController* viewer() const { return viewer_.get(); }

  // LogViewerPeriods: a period notice by its key name.
  void sortLogs(const std::string& notice) override;

  // ApplicationOperationLogsHost
  std::string userName() const override { return hooks_.account().UserName; }
  std::string profileName() const override { return hooks_.profileName(); }
  bool isSubAccount() const override { return hooks_.account().isSubAccount; }
  bool isSuperAccount() const override { return hooks_.account().isSuperAccount; }
  bool isStorageServiceAccount() const override { return hooks_.account().isZTS; }
  std::string operationType(const std::string& name) const override;
  std::optional<UploadAccount> uploadAccount() const override;
  void sendDashboardInfo(const DashboardInfo& info) override;
  void sendToDaemon(const nlohmann::json& message, int tag) override { hooks_.send(message, tag); }

 private:
  Hooks hooks_;
  Folders folders_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<OnlineLogController> sessionLog_;
  std::unique_ptr<ApplicationOperationLogs> logs_;
  std::unique_ptr<widgets::LogViewController> viewer_;
};

}  // namespace velmor::app
