// Finds stored files of an older account by name: one dry-run recursive rsync listing of a folder, through
// the application's TLS tunnel only (the target names 127.0.0.1 and the tunnel's local port), whose lines
// are filtered by the typed key (the key itself never reaches the server). Hits reach the delegate in portions while the listing runs: the runner spools the output
// into a folder of this search alone, which goes with the search. The account's password reaches rsync as
// RSYNC_PASSWORD in the child's environment only. A key holding "/", a ".." component or a control
// character is refused; its wildcards stay. Made with create() and kept in a shared_ptr; one search at a
// time, cancel before the next. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class RSyncSearchController;

// "FileName", "FileSize" (blanks trimmed), "FileModificationDate".
using SearchHit = std::map<std::string, std::string>;

class RSyncSearchControllerDelegate {
 public:
  virtual ~RSyncSearchControllerDelegate() = default;
  virtual void searchDidStart(RSyncSearchController& /*controller*/) {}
  virtual void searchDidReceiveData(const std::vector<SearchHit>& /*hits*/, RSyncSearchController& /*withObject*/) {}
  virtual void searchDidFinishSuccessfully(RSyncSearchController& /*controller*/) {}
  virtual void searchDidFailWithError(const std::string& /*error*/, RSyncSearchController& /*controller*/) {}
  virtual void searchDidCancel(RSyncSearchController& /*controller*/) {}
  virtual void searchDidRetry() {}
};

class RSyncSearchController : public VDCommandDelegate, public std::enable_shared_from_this<RSyncSearchController> {
 public:
  static constexpr const char* kTunnelRequired = "The secure tunnel is required for this account.";
  static constexpr const char* kKeyRefused = "The search text cannot hold \"/\", \"..\" or a control character.";

  // The local port of the running tunnel, nullopt when none runs.
  using TunnelPort = std::function<std::optional<std::string>()>;

  static std::shared_ptr<RSyncSearchController> create();
  ~RSyncSearchController() override;

  void setDelegate(std::weak_ptr<RSyncSearchControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setPathRoot(std::string root) { rootPath_ = std::move(root); }
  const std::string& rootPath() const { return rootPath_; }
  void setSearchKey(std::string key) { searchKey_ = std::move(key); }
  const std::string& searchKey() const { return searchKey_; }
  void setParentFolderPath(std::string folder) { parentFolder_ = std::move(folder); }
  const std::string& parentFolder() const { return parentFolder_; }
  void setSnapshotVersion(std::string version) { snapshotVersion_ = std::move(version); }
  const std::string& snapshotVersion() const { return snapshotVersion_; }
  void setSearchFolderPath(std::string folder) { searchFolderPath_ = std::move(folder); }
  const std::string& searchFolderPath() const { return searchFolderPath_; }
  const std::vector<SearchHit>& fileList() const { return fileList_; }
  bool isRunning() const { return isRunning_; }
  void setRunningState(bool running) { isRunning_ = running; }
  bool searchWasCancelled() const { return searchWasCancelled_; }
  // By default: the port of the tunnel this process started, while it runs.
  void setTunnelPort(TunnelPort tunnelPort) { tunnelPort_ = std::move(tunnelPort); }

  void startSearch();
  void cancelSearch();

  std::vector<std::string> searchArguments(const std::string& port) const;
  // The hits among listing lines (the key a wildcard pattern, or a text found anywhere in the path).
  static std::vector<SearchHit> hitsOf(const std::vector<std::string>& lines, const std::string& key);
  static bool isRefusedKey(const std::string& key);
  static std::optional<std::string> runningTunnelPort();

  void ztsTaskFinished(VDCommandExcecuter& runner) override;
  void readOutPut(VDCommandExcecuter& runner) override;

 private:
  RSyncSearchController() = default;
  // Filters a portion and hands its hits over; false once the search was cancelled.
  bool deliver(const std::vector<std::string>& lines);
  void fail(const std::string& error);

  std::weak_ptr<RSyncSearchControllerDelegate> delegate_;
  std::string executorPath_;
  std::string rootPath_ = "/";
  std::string searchKey_;
  std::string parentFolder_;
  std::string snapshotVersion_;
  std::string searchFolderPath_;
  std::vector<SearchHit> fileList_;
  bool isRunning_ = false;
  bool searchWasCancelled_ = false;
  TunnelPort tunnelPort_ = &RSyncSearchController::runningTunnelPort;
  std::unique_ptr<VDCommandExcecuter> runner_;
};

}  // namespace velmor::app
