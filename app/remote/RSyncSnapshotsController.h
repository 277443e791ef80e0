// Switches an older account's nightly snapshots on or off through the service's snapshot scripts and keeps
// the state in the user's snapshot file. The account's user name and password go as a form body over
// verified HTTPS, never in the address. A success sets the state that was asked for. One answer per request
// on the main queue (a refused proxy gate is a failure with its trace text). Made with create() and kept in
// a shared_ptr. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "common/http/ScriptURLConnection.h"

namespace velmor::app {

class RSyncSnapshotsController;

class RSyncSnapshotsControllerDelegate {
 public:
  virtual ~RSyncSnapshotsControllerDelegate() = default;
  virtual void RSyncSnapShotsOperationDidStart(RSyncSnapshotsController& /*controller*/) {}
  virtual void RSyncSnapshotsEnabledSuccessfully(RSyncSnapshotsController& /*controller*/) {}
  virtual void RSyncSnapshotsDisabledSuccessfully(RSyncSnapshotsController& /*controller*/) {}
  virtual void RSyncSnapShotsOperationDidFailWithError(const std::string& /*text*/,
                                                       RSyncSnapshotsController& /*controller*/) {}
};

class RSyncSnapshotsController : public ScriptURLConnectionDelegate,
                                 public std::enable_shared_from_this<RSyncSnapshotsController> {
 public:
  static constexpr const char* kEnableProxyFailure = "Proxy Failure: snapshot enabled script failed.";
  static constexpr const char* kDisableProxyFailure = "Proxy Failure: snapshot disabled script failed.";
  static constexpr const char* kFailed = "Failed to enable/disable 'Snapshots'. Try again later.";

  // The state is read from the user's snapshot file.
  static std::shared_ptr<RSyncSnapshotsController> create();
  ~RSyncSnapshotsController() override;

  void setDelegate(std::weak_ptr<RSyncSnapshotsControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void enableSnapshots() { request(true); }
  void disableSnapshots() { request(false); }
  bool snapShotsStatus() const { return snapShotsStatus_; }
  void setSnapShotsStatus(bool status) { snapShotsStatus_ = status; }
  bool isRunning() const { return isRunning_; }
  void setRunningState(bool running) { isRunning_ = running; }

  // "Snapshots are not configured for this account. Please contact support at <address>."
  static std::string notConfiguredText();

  void connectionDidReceivedData(const std::string& data, ScriptURLConnection& connection) override;
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection& connection) override;

 private:
  RSyncSnapshotsController() = default;
  void request(bool enable);
  void fail(const std::string& text);

  std::weak_ptr<RSyncSnapshotsControllerDelegate> delegate_;
  bool snapShotsStatus_ = false;
  bool requested_ = false;
  bool isRunning_ = false;
  std::unique_ptr<ScriptURLConnection> connection_;
};

}  // namespace velmor::app
