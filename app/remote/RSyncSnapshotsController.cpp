#include "app/remote/RSyncSnapshotsController.h"

#include "app/remote/OlderAccountScripts.h"
#include "common/apphelpers/DKUtilityListings.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

std::shared_ptr<RSyncSnapshotsController> RSyncSnapshotsController::create() {
  std::shared_ptr<RSyncSnapshotsController> made(new RSyncSnapshotsController());
  made->snapShotsStatus_ = DKUtility::FetchSnapshotStatusForUser(User::sharedUser().userName());
  return made;
}

// The connection stops with its member; nothing is told after it.
RSyncSnapshotsController::~RSyncSnapshotsController() = default;

std::string RSyncSnapshotsController::notConfiguredText() {
  return DKLocalizedString("Snapshots are not configured for this account. Please contact support at ") +
         DKLocalizedString("SnapshotsSupportAddress") + ".";
}

void RSyncSnapshotsController::request(bool enable) {
  requested_ = enable;
  isRunning_ = true;
  if (!OlderAccountScripts::proxyGatePasses(enable ? kEnableProxyFailure : kDisableProxyFailure)) {
    platform::DispatchQueue::main()->async([weak = weak_from_this(), enable] {
      if (const auto self = weak.lock()) self->fail(enable ? kEnableProxyFailure : kDisableProxyFailure);
    });
    return;
  }
  const User& user = User::sharedUser();
  const std::string url = "https://" + OlderAccountScripts::snapshotHost() + "/cgi-bin/" +
                          (enable ? "enable_snapshots" : "disable_snapshots");
  auto request = OlderAccountScripts::formRequest(url, {{"USER", user.loggedUserName()}, {"PASSWORD", user.password()}},
                                                  "application/x-www-form-urlencoded");
  connection_ = OlderAccountScripts::connection(std::move(request));
  connection_->setDelegate(weak_from_this());
  connection_->startLoading();
  if (const auto owner = delegate_.lock()) owner->RSyncSnapShotsOperationDidStart(*this);
}

void RSyncSnapshotsController::connectionDidReceivedData(const std::string& data, ScriptURLConnection&) {
  isRunning_ = false;
  if (data.find('N') != std::string::npos) {
    snapShotsStatus_ = false;
    return fail(data.size() < 6 ? notConfiguredText() : DKLocalizedString(kFailed));
  }
  snapShotsStatus_ = requested_;
  DKUtility::SetSnapShotStatusTo(snapShotsStatus_, User::sharedUser().userName());
  const auto owner = delegate_.lock();
  if (!owner) return;
  if (snapShotsStatus_)
    owner->RSyncSnapshotsEnabledSuccessfully(*this);
  else
    owner->RSyncSnapshotsDisabledSuccessfully(*this);
}

void RSyncSnapshotsController::connectionFailedWithError(const HttpError& error, ScriptURLConnection&) {
  fail(error.description);
}

void RSyncSnapshotsController::fail(const std::string& text) {
  isRunning_ = false;
  if (const auto owner = delegate_.lock()) owner->RSyncSnapShotsOperationDidFailWithError(text, *this);
}

}  // namespace velmor::app
