// The Local backup tab's actions: Backup Now with its checks of the set and the destination volume, the
// requests to the daemon (start, pause, resume, stop) and the pause button's toggle. Nothing is copied here:
// each action is a core operation of type 1, detailed type 8, that the shell sends; the screen changes only
// when the daemon reports back. Holds the tab's state and host as plain references the tab keeps alive.
// Main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/LocalBackupDestinations.h"
#include "app/backup/LocalBackupScreenState.h"
#include "app/backup/LocalBackupTabHost.h"

namespace velmor::app {

class LocalBackupOperations {
 public:
  LocalBackupOperations(LocalBackupScreenState& state, LocalBackupTabHost& host,
                        LocalBackupDestinations& destinations)
      : state_(state), host_(host), destinations_(destinations) {}

  // Runs the checks in their order; the first that fails shows its panel and ends the action. True when
  // the start request went to the daemon.
  bool backupNow();
  // The request of an action: "operationType" 1, "operationDetailedType" 8, "actionType", and
  // "operationData" {"localBackupDestination": the destination volume's mount point}.
  nlohmann::json localBackupRequest(int actionType) const;
  void sendOperationToDaemonWithAction(int actionType);
  // The pause button: with an image whose name holds "pause" it pauses, else it resumes.
  void pauseLocalBackup();
  void pauseProcess();
  void resumeProcess();
  // The progress panel's stop.
  void stopProcess();
  // The shell's stop at sign-out, close, disconnect or an ejected destination.
  void stopLocalBackup();

  // The destination volume's name, as the tab uses it.
  const std::string& currentDestinationDrive() const { return state_.mLocalVolume; }

 private:
  int panel(const std::string& message, const std::string& defaultTitle = "OK",
            const std::string& alternateTitle = {}, const std::string& title = {}, const std::string& image = {});

  LocalBackupScreenState& state_;
  LocalBackupTabHost& host_;
  LocalBackupDestinations& destinations_;
};

}  // namespace velmor::app
