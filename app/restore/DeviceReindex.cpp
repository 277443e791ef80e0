#include "app/restore/DeviceReindex.h"

#include <filesystem>

#include "app/remote/DatabaseInitializerController.h"
#include "app/restore/ComputerMenu.h"
#include "app/restore/RemoteContextMenu.h"
#include "common/foundation/AccountNames.h"
#include "platform/PropertyList.h"

namespace velmor::app {

std::shared_ptr<DeviceReindex> DeviceReindex::create(Hooks hooks) {
  return std::shared_ptr<DeviceReindex>(new DeviceReindex(std::move(hooks)));
}

DeviceReindex::DeviceReindex(Hooks hooks) : hooks_(std::move(hooks)) {}

DeviceReindex::~DeviceReindex() {
  // Dropping the re-indexer stops it and removes its new database; the marker goes with it.
  if (running_ && !hooks_.markerFile.empty()) {
    std::error_code error;
    std::filesystem::remove(hooks_.markerFile, error);
  }
}

std::optional<std::string> DeviceReindex::databasePath(const std::string& databaseFolder, bool dedup,
                                                       const std::string& userName, const std::string& deviceId) {
  if (databaseFolder.empty() || !velmor::isValidAccountName(userName) || (dedup && !ComputerMenu::isSafeId(deviceId)))
    return std::nullopt;
  std::string folder = databaseFolder;
  if (folder.back() != '/') folder += '/';
  return folder + userName + ".dkenc";
}

bool DeviceReindex::reIndexLocalDisk(bool dedup, const std::string& deviceId) {
  if (running_ || hooks_.utilityPath.empty()) return false;
  if (hooks_.driveMounted && !hooks_.driveMounted()) {
    if (hooks_.alert) hooks_.alert(RemoteContextMenu::kVolumeEjected);
    return false;
  }
  if (hooks_.scheduledBackupRuns && hooks_.scheduledBackupRuns()) {
    if (hooks_.alert) hooks_.alert(kScheduledBackup);
    return false;
  }
  // The device id names a folder on the device: only a plain one is used.
  if (dedup && !ComputerMenu::isSafeId(deviceId)) {
    if (hooks_.trace) hooks_.trace("Re-index: the computer shown has no plain device id");
    return false;
  }
  if (!hooks_.confirm || !hooks_.confirm(kQuestion)) return false;
  if (hooks_.removePanes) hooks_.removePanes();
  dedup_ = dedup;
  deviceId_ = deviceId;
  const std::string folder = hooks_.deviceFolder ? hooks_.deviceFolder() : std::string();
  auto reindex = DatabaseInitializerController::create();
  reindex->setDestinationDrive(dedup ? folder + "/" + deviceId : folder);
  if (dedup) reindex->setServerRootDestinationPath(deviceId);
  reindex->setMpcName(hooks_.mpcName);
  reindex->setMExecutorPath(hooks_.utilityPath);
  reindex->setDelegate(weak_from_this());
  running_ = reindex;
  reindex->startIndexing();
  return true;
}

void DeviceReindex::stopReIndexing() {
  if (auto running = running_) running->stopIndexing();
}

void DeviceReindex::databaseInitialisationDidStart(DatabaseInitializerController&) {
  if (hooks_.treeShown) hooks_.treeShown(false);
  if (hooks_.flags) hooks_.flags(true);
  if (!hooks_.markerFile.empty() &&
      !platform::PropertyList::writeFile(hooks_.markerFile, platform::PlistValue(platform::PlistDict{}), 0600) &&
      hooks_.trace)
    hooks_.trace("Re-index: the marker file could not be written");
  if (hooks_.operationName) hooks_.operationName(kOperationName);
  if (hooks_.spinning) hooks_.spinning(true);
}

void DeviceReindex::ended() {
  if (hooks_.flags) hooks_.flags(false);
  if (!hooks_.markerFile.empty()) {
    std::error_code error;
    std::filesystem::remove(hooks_.markerFile, error);
  }
  if (hooks_.operationName) hooks_.operationName("");
  if (hooks_.spinning) hooks_.spinning(false);
  if (hooks_.treeShown) hooks_.treeShown(true);
  if (hooks_.listAgain && (!hooks_.driveMounted || hooks_.driveMounted())) hooks_.listAgain();
}

void DeviceReindex::databaseInitialisationDidFinish(DatabaseInitializerController&) {
  if (!running_) return;
  const auto keep = std::move(running_);
  ended();
  const auto path = databasePath(hooks_.databaseFolder ? hooks_.databaseFolder(deviceId_) : std::string(), dedup_,
                                 hooks_.userName, deviceId_);
  if (!path) {
    if (hooks_.trace) hooks_.trace("Re-index: the rebuilt database has no plain path; the daemon is not told");
    return;
  }
  if (hooks_.sendData)
    hooks_.sendData({{"type", "LocalReIndexing"},
                     {"data",
                      {{"Profile", hooks_.consoleUser},
                       {"mpcName", hooks_.mpcName},
                       {"UserName", hooks_.userName},
                       {"DBPath", *path}}}});
}

void DeviceReindex::databaseInitialisationDidFailWitherror(const std::string& error) {
  if (!running_) return;
  const auto keep = std::move(running_);
  if (hooks_.trace) hooks_.trace("Re-index ended without a new database: " + error);
  ended();
}

}  // namespace velmor::app
