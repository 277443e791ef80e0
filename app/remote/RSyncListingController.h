// The entries of one remote folder of an older account, through the service's list-files script, for the
// Restore tab's tree. One request at a time; the answer reaches the delegate on the main queue: exactly one
// of the finish and failure calls per request (a refused proxy gate is a failure with its trace text). Made
// with create() and kept in a shared_ptr. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/apphelpers/DKUtilityListings.h"
#include "common/http/ScriptURLConnection.h"

namespace velmor::app {

class RSyncListingController;

class RSyncListingControllerDelegate {
 public:
  virtual ~RSyncListingControllerDelegate() = default;
  virtual void fileListingDidStart(RSyncListingController& /*controller*/) {}
  // The entries are the controller's fileList.
  virtual void fileListingDidFinishSuccessfully(RSyncListingController& /*controller*/) {}
  virtual void fileListingDidFailWithError(const std::string& /*error*/, RSyncListingController& /*controller*/) {}
  virtual void fileListingDidRetry() {}
  virtual void fileListingDidCancel(RSyncListingController& /*controller*/) {}
  // The account uses the long-listing scripts.
  virtual bool isW2Account() const { return false; }
};

class RSyncListingController : public ScriptURLConnectionDelegate,
                               public std::enable_shared_from_this<RSyncListingController> {
 public:
  static constexpr const char* kProxyFailure = "Proxy Failure: list files script failed.";

  static std::shared_ptr<RSyncListingController> create();
  ~RSyncListingController() override;

  void setDelegate(std::weak_ptr<RSyncListingControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setPathRoot(std::string root) { rootPath_ = std::move(root); }
  const std::string& rootPath() const { return rootPath_; }
  const std::vector<DKUtility::RemoteEntry>& fileList() const { return fileList_; }
  bool isRunning() const { return isRunning_; }
  void setRunningState(bool running) { isRunning_ = running; }

  void startListing();
  // Nothing to cancel: the script answers once.
  void cancelListing() {}

  void connectionDidReceivedData(const std::string& data, ScriptURLConnection& connection) override;
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection& connection) override;

 private:
  RSyncListingController() = default;
  void fail(const std::string& error);

  std::weak_ptr<RSyncListingControllerDelegate> delegate_;
  std::string rootPath_;
  std::vector<DKUtility::RemoteEntry> fileList_;
  bool isRunning_ = false;
  std::unique_ptr<ScriptURLConnection> connection_;
};

}  // namespace velmor::app
