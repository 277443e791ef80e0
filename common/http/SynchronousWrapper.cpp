#include "common/http/SynchronousWrapper.h"

#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpTrace.h"
#include "common/http/ProxySettings.h"

namespace velmor {

void SynchronousWrapper::setUserName(std::string userName, std::string password) {
  credentials_ = std::make_pair(std::move(userName), std::move(password));
}

HttpResult SynchronousWrapper::sendSynchronousRequest(const HttpRequest& request) { return run(request, false); }

std::optional<HttpError> SynchronousWrapper::connectRequest(const HttpRequest& request) {
  return run(request, true).error;
}

HttpResult SynchronousWrapper::run(const HttpRequest& request, bool toDelegate) {
  const HttpContext context = HttpContext::current();
  TransferOptions options = TransferOptions::forRequest(
      request, context, ProxySettings::load(context.proxySettingsPath), credentials_);
  if (context.clientIdentity) options.identity = context.clientIdentity();
  if (toDelegate && delegate_) {
    options.onResponse = [this](const HttpResponse& r) { delegate_->connectionDidReceiveResponse(r); };
    options.onData = [this](std::string_view data) { delegate_->connectionDidReceiveData(data); };
  }
  HttpResult result = CurlTransfer::perform(request, options).result;
  result.attempts = 1;
  if (result.error && result.error->kind == HttpError::Kind::ProxyAuthentication) {
    result.error->code = HttpError::kAuthErrorCode;
    result.error->description = "Auth error: " + result.error->description;
  }
  if (toDelegate && delegate_) {
    if (result.error) {
      delegate_->connectionDidFailWithError(*result.error);
    } else {
      delegate_->connectionDidFinishLoading();
    }
  }
  if (result.error && result.error->kind != HttpError::Kind::Status)
    HttpTrace::log(TraceChannel::Daemon, "connection error " + result.error->description);
  return result;
}

}  // namespace velmor
