#include "app/quota/QuotaScriptRequest.h"

#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/ScriptURLConnection.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

struct QuotaScriptRequest::Pending : ScriptURLConnectionDelegate {
  std::unique_ptr<ScriptURLConnection> connection;
  std::function<void(std::optional<std::string>, std::optional<HttpError>)> onAnswer;

  void connectionDidReceivedData(const std::string& data, ScriptURLConnection&) override {
    if (auto answer = onAnswer) answer(data, std::nullopt);
  }
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection&) override {
    if (auto answer = onAnswer) answer(std::nullopt, error);
  }
};

QuotaScriptRequest::QuotaScriptRequest(Executor executor) : executor_(std::move(executor)) {
  if (!executor_)
    executor_ = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
}

QuotaScriptRequest::~QuotaScriptRequest() { cancel(); }

std::string QuotaScriptRequest::formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + "=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
  }
  return body;
}

void QuotaScriptRequest::cancel() {
  if (!current_) return;
  current_->onAnswer = nullptr;
  current_->connection->stopLoading();
  current_.reset();
}

void QuotaScriptRequest::post(std::string url, std::string body, std::optional<std::chrono::milliseconds> timeout,
                              Answer answer) {
  cancel();
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.timeout = timeout;
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  auto pending = std::make_shared<Pending>();
  pending->connection = ScriptURLConnection::initWithUrlRequest(std::move(request));
  const auto proxy = ProxySettings::load(HttpContext::current().proxySettingsPath);
  if (proxy.hasCredentials()) pending->connection->setUserName(proxy.userName, proxy.password);
  pending->connection->setCallbackExecutor(executor_);
  Pending* const self = pending.get();
  pending->onAnswer = [this, self, answer = std::move(answer)](std::optional<std::string> data,
                                                               std::optional<HttpError> error) {
    if (current_.get() != self) return;
    // The connection is released after its answer, on the executor, never on its own thread.
    const auto keep = std::move(current_);
    keep->onAnswer = nullptr;
    answer(std::move(data), std::move(error));
    executor_([keep] {});
  };
  pending->connection->setDelegate(pending);
  current_ = std::move(pending);
  current_->connection->startLoading();
}

}  // namespace velmor::app
