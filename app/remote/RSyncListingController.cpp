/*
 * Fetches one folder's entries: startListing posts the account and the encoded root path, the
 * reply is parsed into the list, and the delegate is told. Delegate and root path must be set
 * before startListing, which reads both while building the request. The list keeps its former
 * entries until a new reply arrives, even after a failure.
 */
#include "app/remote/RSyncListingController.h"

#include "app/remote/OlderAccountScripts.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

std::shared_ptr<RSyncListingController> RSyncListingController::create() {
  return std::shared_ptr<RSyncListingController>(new RSyncListingController());
}

// The connection stops with its member; nothing is told after it.
RSyncListingController::~RSyncListingController() = default;

void RSyncListingController::startListing() {
  const auto owner = delegate_.lock();
  isRunning_ = true;
  if (!OlderAccountScripts::proxyGatePasses(kProxyFailure)) {
    // The tree waits for an answer: the refusal is one.
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->fail(kProxyFailure);
    });
    return;
  }
  // Without a delegate the ordinary script is used.
  const bool longListing = owner && owner->isW2Account();
  const std::string url = "https://" + OlderAccountScripts::scriptHost(true) + "/cgi-bin/" +
                          (longListing ? "list_files_mac_new_long.cgi" : "list_files_mac_new.cgi");
  const User& user = User::sharedUser();
  // The slash is added here, so the root "a/b" is sent as "/a/b" and an empty root as "/".
  auto request = OlderAccountScripts::formRequest(
      url,
      {{"user", user.loggedUserName()}, {"passwd", user.loggedPassword()},
       {"path", "/" + OlderAccountScripts::encodedPath(rootPath_)}},
      "application/x-www-form-urlencoded; charset=utf-8", std::chrono::seconds(300));
  // Has to be set before the request is moved into the connection.
  request.maxReplyBytes = HttpRequest::kMaxListingReplyBytes;
  connection_ = OlderAccountScripts::connection(std::move(request));
  connection_->setDelegate(weak_from_this());
  connection_->startLoading();
  if (owner) owner->fileListingDidStart(*this);
}

void RSyncListingController::connectionDidReceivedData(const std::string& data, ScriptURLConnection&) {
  // Cleared before the delegate is told, so it already sees the controller as idle.
  isRunning_ = false;
  fileList_ = DKUtility::parseOutput(data);
  if (const auto owner = delegate_.lock()) owner->fileListingDidFinishSuccessfully(*this);
}

void RSyncListingController::connectionFailedWithError(const HttpError& error, ScriptURLConnection&) {
  fail(error.description);
}

void RSyncListingController::fail(const std::string& error) {
  isRunning_ = false;
  if (const auto owner = delegate_.lock()) owner->fileListingDidFailWithError(error, *this);
}

}  // namespace velmor::app
