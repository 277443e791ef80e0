// The daemon's folder-size request: asks the index database of an account's local backup destination for
// the total size and number of files it records below a path (the whole database for an empty path) and
// hands the answer to its delegate. The query runs on a thread of its own, and the delegate is called
// there. Made and configured on one thread; keep the object (a shared pointer) until the delegate is called.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/engine/DriveIndexFolder.h"

namespace velmor::daemon {

class ZTSFolderSizeController;

class ZTSFolderSizeDelegate {
 public:
  virtual ~ZTSFolderSizeDelegate() = default;
  // output: "fileSize" and "FileCount" (and "Status").
  virtual void FolderSizeCalculationDidFinishSuccessfully(
      ZTSFolderSizeController& /*controller*/,
      const std::map<std::string, std::string, std::less<>>& /*output*/) {}
  virtual void FolderSizeCalculationDidFailWithError(std::string_view /*error*/,
                                                     ZTSFolderSizeController& /*controller*/) {}
};

class ZTSFolderSizeController : public std::enable_shared_from_this<ZTSFolderSizeController> {
 public:
  using Output = std::map<std::string, std::string, std::less<>>;

  ZTSFolderSizeController() = default;
  // Waits for a query still running.
  ~ZTSFolderSizeController();
  ZTSFolderSizeController(const ZTSFolderSizeController&) = delete;
  ZTSFolderSizeController& operator=(const ZTSFolderSizeController&) = delete;

  // The storage utility's settings are kept for its folder-size run, which the daemon never starts.
  void setProxyObjectWithSettingsFile(std::string_view path) { proxySettingsFile_ = path; }
  void setExecutorPath(std::string_view path) { executorPath_ = path; }
  const std::string& executorPath() const { return executorPath_; }
  void setFilePath(const std::optional<std::string>& path) {
    if (path) filePath_ = *path;
  }
  // Not owned; a delegate that has gone is not called.
  void setDelegate(std::weak_ptr<ZTSFolderSizeDelegate> delegate) { delegate_ = std::move(delegate); }
  void setUserName(std::string_view name);
  void setProfileName(std::string_view name);
  std::string userName() const;
  std::string profileName() const;

  // Opens "<databaseName>.dkenc" in the held folder, only through its descriptor, and asks it, on a new
  // thread, for the totals below the path. The folder stays held until the thread is done.
  void startLocalFolderSizeCalculation(std::shared_ptr<const DriveIndexFolder> folder, const std::string& withDBName,
                                       bool isDedupServer);
  // Waits until a started query has called back (tests, shutdown).
  void waitUntilFinished();

  // The database's answer: "Status" "Success" passes the whole dictionary on, "Failure" its "ErrorMssg".
  void queryFinishedWithOutput(const Output& output);
  // The query could not run: the delegate hears nothing.
  void queryFailedWithError(std::string_view error);

 private:
  std::string proxySettingsFile_;
  std::string executorPath_;
  std::string filePath_;
  std::weak_ptr<ZTSFolderSizeDelegate> delegate_;
  mutable std::mutex mutex_;
  std::string userName_;
  std::string profileName_;
  std::thread query_;
};

}  // namespace velmor::daemon
