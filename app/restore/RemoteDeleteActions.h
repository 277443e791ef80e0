// The Restore tab's deletes into the account's trash: the Delete button's delete of the restore set and
// the context menu's delete of the clicked item. The checks and the question before it, the delete through
// the storage utility's delete controller, each deleted item's node taken out of the tree, the session log
// of the delete, and at every end the paths actually deleted handed to the daemon ("DeleteFilesFromDB")
// and the outcome for the console's log ("LogReports"). One outcome per delete: "Success" only when items
// were deleted; a cancel or a delete that removed nothing is no success. Every end clears the busy state.
// In the local-device mode the items are deleted from the device (the device's stored names looked up in its
// database): their nodes leave the tree and the device's index after the delete, and the daemon hears
// nothing, as the account's store is untouched. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/restore/DeletedPathsForDaemon.h"
#include "app/restore/ResultsDeletion.h"

namespace velmor::app {

class RemoteDeleteActions {
 public:
  static constexpr const char* kNoItems = "No items selected";
  static constexpr const char* kSnapshotRefusal = "The snapshot files selected cannot be deleted.";
  static constexpr const char* kQuestion = "Would you like to delete the selected item(s)?";
  static constexpr const char* kFailed = "Unable to delete. Try later.";

  enum class Outcome { Done, Failed, Cancelled, NothingDone };

  struct Hooks {
    std::string utilityPath;
    bool storageServiceAccount = true;  // else an older account's stored items
    bool dedup = false;
    std::function<std::string()> deviceId;
    std::function<bool()> localDeviceMode;
    std::string userName;
    std::string profile;  // the console user
    std::string versionLine;  // "<application> Version: <version>", the session log's first line
    // The session logs' folder; the delete's log goes into its "Delete" folder.
    std::string sessionLogsFolder;
    // The daemon's deletion lists of dedup and of other accounts.
    std::string dedupListPath;
    std::string productionListPath;
    std::function<std::vector<std::string>()> restoreFiles;
    // The local-device mode: the device's restore set (each path with whether it is a folder), the device's
    // account folder the delete works below, the device index's removal of a deleted path ("/" in front,
    // a folder's with "/" behind), and the device's used space to be shown again.
    std::function<std::vector<std::pair<std::string, bool>>()> localEntries;
    std::string localDestination;
    std::function<void(const std::string& path)> removeFromDeviceIndex;
    std::function<void()> deviceSpaceChanged;
    std::function<bool(const std::string& question)> confirm;
    std::function<void(const std::string& text)> alert;
    std::function<void(const std::string& text)> status;
    std::function<void(const std::string& name)> operationName;
    std::function<void(bool spinning)> spinning;
    std::function<void(bool busy)> busy;  // the main controller's backup-or-delete flag
    std::function<void(const std::string& treePath)> removeNode;
    std::function<void(const nlohmann::json& message)> sendData;
    std::function<void(const nlohmann::json& details)> logReport;
    std::function<void(const std::string& line)> trace;
    std::function<void(Outcome outcome)> ended;
    // The service answered that the account has been cancelled: the person is signed out.
    std::function<void()> accountCancelled;
    // The service no longer knows this computer: the person is signed out as on a computer replaced by
    // another; and the encryption-key check after a failed verification.
    std::function<void()> machineAdopted;
    std::function<void()> encryptionCheck;
    // The operation's records beside its session log: started, then ended with its outcome, the count of
    // items given and the session log.
    std::function<void(const std::string& name)> recordStart;
    std::function<void(const std::string& name, bool success, long total, const std::string& log)> recordEnd;
    // The operation's record staged for the upload to the account, with the upload's name of it.
    std::function<void(const std::string& opType, bool success)> uploadSessionLog;
    // A line of the operation for the operation log the log viewer shows (and, when interactive, for the
    // interactive session log).
    std::function<void(const std::string& line, bool interactive)> recordMessage;
    // The session-log times; the current time's forms by default.
    std::function<std::string()> sessionTime;
    std::function<std::string()> fileTime;
  };

  explicit RemoteDeleteActions(Hooks hooks);

  // The Delete button: every item of the restore set. False when nothing was started.
  bool deleteFileFromServer();
  // The context menu's delete of the clicked row's item (its full path in the tree; empty: no row); a
  // device's item goes to the device's delete.
  bool delteFile(const std::string& fullPath, bool isFolder = false);
  void cancel() { deletion_.cancel(); }
  bool isRunning() const { return deletion_.isRunning(); }
  const std::string& sessionLogPath() const { return sessionLogPath_; }

 private:
  bool start(const std::vector<std::string>& items, bool withHeader);
  bool startLocal(const std::vector<std::pair<std::string, bool>>& entries, bool withHeader);
  void header(const std::vector<std::string>& items);
  void openSessionLog();
  void localItemsDeleted();
  std::string treePathOfDeviceItem(const std::string& path) const;
  void item(const std::string& reported);
  void ended(ResultsDeletion::End end, const std::string& error);
  void log(const std::string& line) const;
  std::string sessionTime() const;
  void report(bool success) const;

  Hooks hooks_;
  ResultsDeletion deletion_;
  DeletedPathsForDaemon deleted_;
  std::size_t deletedCount_ = 0;
  std::size_t givenCount_ = 0;
  std::string sessionLogPath_;
  bool local_ = false;
  std::vector<std::string> localFolders_;
  DeviceDatabaseQuery::FileSet localFiles_;
};

}  // namespace velmor::app
