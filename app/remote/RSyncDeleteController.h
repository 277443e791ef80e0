// Deletes remote files and folders of an older account in batches through the service's delete script:
// at most 25 paths and fewer than 8,000 characters a body, each batch sent after the previous reply. A path
// is sent at most once: what a reply does not confirm is failed, and a path the filter refuses (";", the
// dot names, a ".." component, a control character) or too long for a body of its own is never sent. The
// job ends with deleteDidFinishSuccessfully when every path was confirmed, else with "Unable to perform the
// delete operation." (a connection failure with its reason). Callbacks on the main queue. Made with
// create() and kept in a shared_ptr. Main thread only.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http/ScriptURLConnection.h"

namespace velmor::app {

class RSyncDeleteController;

class RSyncDeleteControllerDelegate {
 public:
  virtual ~RSyncDeleteControllerDelegate() = default;
  virtual void deleteDidStart(RSyncDeleteController& /*controller*/) {}
  // {"FilePath", "FileType": "File" or "Folder"} of the items a reply names as deleted.
  virtual void deleteDidReceiveData(const std::vector<std::map<std::string, std::string>>& /*items*/) {}
  virtual void deleteDidFinishSuccessfully(RSyncDeleteController& /*controller*/) {}
  virtual void deleteDidFailWithError(const std::string& /*text*/, RSyncDeleteController& /*controller*/) {}
  // The account uses the long scripts (the main controller's answer).
  virtual bool isW2Account() const { return false; }
};

class RSyncDeleteController : public ScriptURLConnectionDelegate,
                              public std::enable_shared_from_this<RSyncDeleteController> {
 public:
  static constexpr std::size_t kMostPathsPerBody = 25;
  static constexpr std::size_t kPathsOfALongBatch = 24;
  static constexpr std::size_t kBodyLimit = 8000;
  static constexpr const char* kProxyFailure = "Proxy Failure: resync delete script failed.";
  static constexpr const char* kDeleteFailed = "Unable to perform the delete operation.";

  static std::shared_ptr<RSyncDeleteController> create();
  ~RSyncDeleteController() override;

  void setDelegate(std::weak_ptr<RSyncDeleteControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  // Starts a job of the paths; while one runs, the paths are ignored and the job goes on.
  void startDelete(const std::vector<std::string>& paths);
  // Adds a path to the running job's pending set.
  void addItemToDeleteSet(const std::string& path);
  // The paths still to delete; nullopt while no job runs.
  std::optional<std::vector<std::string>> DeleteSet() const;
  bool isRunning() const { return isRunning_; }
  void setRunningState(bool running) { isRunning_ = running; }

  // A path the delete script must never see.
  static bool isRefused(const std::string& path);

  void connectionDidReceivedData(const std::string& data, ScriptURLConnection& connection) override;
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection& connection) override;

 private:
  RSyncDeleteController() = default;
  void sendNextBatch();
  void end(const std::optional<std::string>& failure);

  std::weak_ptr<RSyncDeleteControllerDelegate> delegate_;
  std::optional<std::deque<std::string>> pending_;
  std::vector<std::string> sent_;
  bool errorFlag_ = false;
  bool anyFailed_ = false;
  bool isRunning_ = false;
  std::unique_ptr<ScriptURLConnection> connection_;
};

}  // namespace velmor::app
