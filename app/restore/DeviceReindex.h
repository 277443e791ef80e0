// The re-index of a local device's database from the Restore tab: the checks before it (the device's
// volume, a scheduled backup of the account, the person's Yes), the re-indexer run with the tree hidden and
// the marker file present (a scheduled local backup waits while it exists), and at a clean end the daemon
// told which database was rebuilt. The re-indexer builds a new database and puts it in place only after a
// clean end, so a failure or a stop leaves the old one and tells the daemon nothing. The database path the
// daemon hears of is made only of checked parts (the device folder, a plain device id, the account's
// name). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/remote/DatabaseInitializerControllerDelegate.h"

namespace velmor::app {

class DatabaseInitializerController;

class DeviceReindex : public DatabaseInitializerControllerDelegate,
                      public std::enable_shared_from_this<DeviceReindex> {
 public:
  static constexpr const char* kScheduledBackup = "Schedule backup is in progress. Try later.";
  static constexpr const char* kQuestion =
      "This operation will rearrange and verify the integrity of data on your device. This may take several "
      "minutes. Would you like to proceed?\n\nNote: During re-indexing you cannot perform backup, restore, delete "
      "or search operations.\n";
  static constexpr const char* kOperationName = "Re-indexing Database...";

  struct Hooks {
    std::string utilityPath;
    std::function<bool()> driveMounted;
    // A scheduled job of the account runs on this machine that is not of the kind re-indexing lets run.
    std::function<bool()> scheduledBackupRuns;
    std::function<bool(const std::string& question)> confirm;
    std::function<void(const std::string& text)> alert;
    std::function<void()> removePanes;        // the versions and restore-set panes
    std::function<void(bool shown)> treeShown;
    std::function<void(bool running)> flags;  // the main controller's re-index and active flags
    std::function<void(const std::string& name)> operationName;
    std::function<void(bool spinning)> spinning;
    std::function<void()> listAgain;          // the tree, when the device is still there
    std::function<void(const nlohmann::json& message)> sendData;
    std::function<void(const std::string& line)> trace;
    std::string markerFile;
    // The device's account folder ("<drive>/Velmor/<user>"), the device database folder of a device id,
    // the account's names and this computer's folder name.
    std::function<std::string()> deviceFolder;
    std::function<std::string(const std::string& deviceId)> databaseFolder;
    std::string consoleUser, userName, mpcName;
  };

  static std::shared_ptr<DeviceReindex> create(Hooks hooks);
  ~DeviceReindex() override;

  // The context menu's Re-index; false when it did not start. deviceId: the computer shown (dedup).
  bool reIndexLocalDisk(bool dedup, const std::string& deviceId);
  // Stops a running re-index; it ends as a failure.
  void stopReIndexing();
  bool isReIndexing() const { return running_ != nullptr; }

  // The rebuilt database's path; nullopt when a part is not a plain name.
  static std::optional<std::string> databasePath(const std::string& databaseFolder, bool dedup,
                                                 const std::string& userName, const std::string& deviceId);

  void databaseInitialisationDidStart(DatabaseInitializerController& controller) override;
  void databaseInitialisationDidFinish(DatabaseInitializerController& controller) override;
  void databaseInitialisationDidFailWitherror(const std::string& error) override;

 private:
  explicit DeviceReindex(Hooks hooks);
  void ended();

  Hooks hooks_;
  std::shared_ptr<DatabaseInitializerController> running_;
  bool dedup_ = false;
  std::string deviceId_;
};

}  // namespace velmor::app
