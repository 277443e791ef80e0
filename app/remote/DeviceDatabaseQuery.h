// The application's reads of a device database (the index a local backup device keeps per account), each
// run as a task off the main thread on the query's own serial queue and answered on the main queue through
// the delegate: exactly one of queryFinishedWithOutput or queryFailedWithError per query (the folder-
// structure listing sends its batches first). A device whose database file does not exist is never given
// one by a read. Made with create() and kept in a shared_ptr; answers for a query that has gone are
// dropped, and the database is closed when it goes. Start queries from the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remote/DeviceDatabaseQueryDelegate.h"
#include "platform/DispatchQueue.h"

namespace velmor {
class LocalVDDatabaseWrapper;
}

namespace velmor::app {

class DeviceDatabaseQuery : public std::enable_shared_from_this<DeviceDatabaseQuery> {
 public:
  using Arguments = std::map<std::string, std::string>;
  // A folder (without leading or final "/", "" for the top) mapped to the names of files in it.
  using FileSet = std::map<std::string, std::vector<std::string>>;
  static constexpr const char* kUnableToOpen = "unable to open database";
  static constexpr const char* kNotAccessible = "LDB cannot be accessed";
  // Entries per batch of the folder-structure listing.
  static constexpr std::size_t kListingBatch = 20;
  // The fixed folder of the device layout under each computer folder.
  static constexpr const char* kStructureFolder = "6D8E774E749";

  // The database folder of the current destination drive (file id 71, ending with "/"), followed by
  // "<device id>/" for a dedup account.
  static std::string deviceDatabaseFolder(std::string_view deviceId);
  // The account whose database a device holds: the account record's user name, else the file table's.
  static std::string databaseUserName();
  // A query on the current destination drive's database.
  static std::shared_ptr<DeviceDatabaseQuery> forDevice(std::string_view deviceId);
  // A query on the drive's database folder itself, with no device part (the local restore's).
  static std::shared_ptr<DeviceDatabaseQuery> forDrive();

  // The database "<folder><userName>.dkenc" of a device (folder ends with "/").
  static std::shared_ptr<DeviceDatabaseQuery> create(std::string folder, std::string userName, bool isDedupAccount);
  ~DeviceDatabaseQuery();

  void setDelegate(std::weak_ptr<DeviceDatabaseQueryDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::string& folder() const { return folder_; }

  // {"RootPath", "LDBFolderPath", "UserName"}: the children of a folder as listing entries. A dedup folder
  // without its device-id part, or no database file, answers nothing (nullopt) as a success.
  void fetchChildrenForPath(const Arguments& request);
  // {"SearchKey", "PathRootForSearch"}: DeviceSearchRecord entries; the key's "%" is its only wildcard.
  void searchForKeyInsidePath(const Arguments& request);
  // The named files of every folder of the set, the stored names of each folder in turn.
  void searchEncryptedNameForPaths(const FileSet& files);
  // One file below the device root (no leading "/"): at most one DeviceStoredEntryRecord.
  void searchEncryptedNameForPath(std::string path);
  // Every file of a folder (leading "/") and of the folders below it.
  void searchEncryptedNameInsidePath(std::string folder);
  // The files directly in each folder.
  void searchEncryptedNameInsidePaths(std::vector<std::string> folders);
  // {"RootPath", "folderVersionInfo"}: the files of a folder as they stood at that folder version.
  void searchEncryptedNameInsidePathForFolderVersion(const Arguments& request);
  // {"pathForInfo", "isFolder" "1" or "0"}: one DevicePropertiesResult; a database that cannot be read
  // gives {"ErrorMssg": "LDB cannot be accessed", "Status": "Failure"}.
  void getProperties(const Arguments& request);
  // {"LDBFolderPath", "RootPath"}: the device's plain folder structure, read when its database cannot be.
  void readDataFromTempStructureAsDBConnectionFailed(const Arguments& request);

 private:
  DeviceDatabaseQuery(std::string folder, std::string userName, bool isDedupAccount);
  using Work = std::function<void(DeviceDatabaseQuery& query)>;
  // Runs the work on the query's queue with the database opened.
  void run(Work work);
  bool open();
  void answer(std::optional<DeviceRecords> output, std::optional<std::string> error);
  void batch(DeviceRecords entries);
  std::string databasePath() const;

  std::string folder_;
  std::string userName_;
  bool isDedupAccount_;
  std::weak_ptr<DeviceDatabaseQueryDelegate> delegate_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  // Touched only on queue_.
  std::unique_ptr<LocalVDDatabaseWrapper> database_;
  bool opened_ = false;
};

}  // namespace velmor::app
