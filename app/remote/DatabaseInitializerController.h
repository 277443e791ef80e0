// Rebuilds the database of a local backup device: the storage utility walks the device and lists every
// stored file version; the rows (the highest version of each file) are written in one transaction into
// "<user>_reindex.dkenc" off the main thread, and only when the run ended with no error text, the device is
// still there and a row was written does that database take the old one's place (the old one's journal is
// checkpointed first, then the new file is renamed onto it). Otherwise the old database stays and the new
// one is removed. Messages reach the delegate on the main queue. Made with create() and kept in a
// shared_ptr; dropping it stops the utility, removes the new database and tells nothing. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remote/DatabaseInitializerControllerDelegate.h"
#include "common/db/LocalIndexResultRecord.h"

namespace velmor::app {

class DatabaseInitializerController : public std::enable_shared_from_this<DatabaseInitializerController> {
 public:
  static constexpr const char* kStopped = "stop re-Indexing";
  static constexpr const char* kEjected = "The device was ejected before re-indexing finished.";
  static constexpr const char* kNothingFound = "Re-indexing found no files on the device.";
  static constexpr const char* kNoDatabaseFolder = "The device's database folder is not known.";

  static std::shared_ptr<DatabaseInitializerController> create();
  ~DatabaseInitializerController();

  void setDelegate(std::weak_ptr<DatabaseInitializerControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  // The device folder the utility walks (--portable-dest).
  void setDestinationDrive(std::string drive) { destinationDrive_ = std::move(drive); }
  const std::string& rootPath() const { return destinationDrive_; }
  void setMpcName(std::string name) { mpcName_ = std::move(name); }
  void setMExecutorPath(std::string path) { mExecutorPath_ = std::move(path); }
  const std::string& mExecutorPath() const { return mExecutorPath_; }
  // The device id of this computer on the device (dedup accounts).
  void setServerRootDestinationPath(std::string id) { serverRootDestinationPath_ = std::move(id); }
  const std::string& serverRootDestinationPath() const { return serverRootDestinationPath_; }
  bool isRunning() const { return isRunning_; }
  void setRunningState(bool running) { isRunning_ = running; }

  void startIndexing();
  void stopIndexing();

  // The device-database folder: file id 71, with "<device id>/" behind it for a dedup account.
  std::string databaseFolder() const;
  std::vector<std::string> reindexArguments(std::string_view outputFile, std::string_view errorFile) const;

  // The folder key ("/<mpc><parent of fname>") and the record of one output line; nullopt for a line that
  // is too short, does not parse or names no file.
  struct LineRecord {
    std::string folderKey;
    LocalIndexResultRecord record;
  };
  static std::optional<LineRecord> recordForLine(std::string_view line);

  struct Work;

 private:
  DatabaseInitializerController() = default;
  void tell(std::function<void(DatabaseInitializerControllerDelegate&, DatabaseInitializerController&)> message);

  std::weak_ptr<DatabaseInitializerControllerDelegate> delegate_;
  std::string destinationDrive_;
  std::string mpcName_;
  std::string mExecutorPath_;
  std::string serverRootDestinationPath_;
  bool isRunning_ = false;
  std::shared_ptr<Work> work_;
};

}  // namespace velmor::app
