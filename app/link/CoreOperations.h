// The application's side of core operations: the one builder of "clientCoreOperation" requests the
// screens call, the stop requests of scheduled runs, and the router that turns each "operationProgress"
// message into calls on the screen that shows the operation (preparing the screen at the first message
// of an operation, recorded in currentProcess until removeJob or the loss of the link). Main thread only;
// the host and the screens are kept alive by the main controller.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"
#include "app/link/AppScreens.h"
#include "app/link/MainControllerActions.h"

namespace velmor::app {

class CoreOperations : public CoreOperationSender {
 public:
  // The tag of core-operation requests.
  static constexpr int kCoreOperationTag = 100;
  using Send = std::function<bool(const nlohmann::json& message, int tag)>;

  struct Options {
    // The user of the current session (`currentConsoleUserName`); the program's by default.
    std::function<std::string()> consoleUser;
    // The current-jobs file; the resource key "CurrentJobs" by default.
    std::string currentJobs;
  };

  CoreOperations(MainControllerActions& host, AppScreens screens, Send send, Options options = {});

  // Adds "profileName", "userName", "operationStartType" 0 and "serverType" to a copy of the screen's
  // request and sends it as "clientCoreOperation".
  void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) override;
  void removeJob(const std::string& operationName) override;
  // "Enumeration" {"Profile", "UserName", "BackupsetType": "Online", "ExcludeSettings": "1" when asked,
  // "type": "EnumerationNow"} (tag 0) on a dedup account whose dedup status allows it.
  void sendEnumerationNow(bool excludeSettings) override;
  bool isAnyBackupRinning() const override;
  void didReceiveIPCMessageOperationForProgress(const nlohmann::json& progress);

  // The stop requests of scheduled runs, which the screens send themselves (tag 100).
  enum class ScheduleStop { Backup, LocalBackup, Restore };
  void sendScheduleStop(ScheduleStop kind, const std::string& userName);

  // 1 on a dedup server and 0 otherwise for a storage-service account; 3 for any other account.
  int serverType() const;

  // The names of the operations and job kinds seen running.
  const std::vector<std::string>& currentProcess() const { return currentProcess_; }
  bool isInCurrentProcess(const std::string& name) const;
  void addToCurrentProcess(const std::string& name);
  void clearCurrentProcess() { currentProcess_.clear(); }

 private:
  void prepareScreen(long long operationType, long long detailedType, long long startType);
  std::string processList() const;

  MainControllerActions& host_;
  AppScreens screens_;
  Send send_;
  Options options_;
  std::vector<std::string> currentProcess_;
};

}  // namespace velmor::app
