/*
 * Runs one load at a time on a worker thread and hands its outcome to a weakly held delegate,
 * directly or through the executor. Each load has its own shared stop flag, which the transfer
 * polls and which is tested again before a callback runs. Set the delegate, executor and retry
 * choice before startLoading, since the worker reads them without a lock.
 */
#include "common/http/ScriptURLConnection.h"

#include "common/http/CurlTransfer.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpTrace.h"
#include "common/http/ProxySettings.h"

namespace velmor {

std::unique_ptr<ScriptURLConnection> ScriptURLConnection::initWithUrlRequest(HttpRequest request) {
  auto c = std::make_unique<ScriptURLConnection>();
  c->request_ = std::move(request);
  return c;
}

std::unique_ptr<ScriptURLConnection> ScriptURLConnection::initWithRequest(HttpRequest request) {
  auto c = initWithUrlRequest(std::move(request));
  // Above kMaxResends, so a failure is not followed by a re-send.
  c->retryCount_ = 4;
  return c;
}

// The worker uses this object, so it must end before the members go. A thread cannot join itself:
// with the default executor a delegate must not destroy the connection inside its callback.
ScriptURLConnection::~ScriptURLConnection() {
  stopLoading();
  if (worker_.joinable()) worker_.join();
}

void ScriptURLConnection::setUserName(std::string userName, std::string password) {
  credentials_ = std::make_pair(std::move(userName), std::move(password));
}

void ScriptURLConnection::stopLoading() { stopped_->store(true); }

void ScriptURLConnection::deliver(std::function<void(ScriptURLConnectionDelegate&)> call) {
  // A callback handed to another thread checks again that the load was not stopped (or the object
  // destroyed, which stops it) before it runs. Requires: the object is destroyed on that same thread.
  auto stopped = stopped_;
  // The flag is captured by shared pointer and tested before any member is touched, so a queued
  // callback can outlive the object. A delegate that is already gone drops the outcome silently.
  auto run = [this, stopped, call = std::move(call)] {
    if (stopped->load()) return;
    if (auto delegate = delegate_.lock()) call(*delegate);
  };
  if (executor_) {
    executor_(std::move(run));
  } else {
    run();
  }
}

void ScriptURLConnection::startLoading() {
  if (!request_) return;
  // A finished worker stays joinable until joined, and assigning over a joinable std::thread ends
  // the process.
  if (worker_.joinable()) worker_.join();
  // A new flag rather than a reset one: callbacks still queued from a stopped load keep the old
  // flag, which stays true, and remain dropped.
  stopped_ = std::make_shared<std::atomic<bool>>(false);
  const HttpContext context = HttpContext::current();
  TransferOptions options = TransferOptions::forRequest(
      *request_, context, ProxySettings::load(context.proxySettingsPath), credentials_);
  if (context.clientIdentity) options.identity = context.clientIdentity();
  auto stopped = stopped_;
  options.shouldCancel = [stopped] { return stopped->load(); };
  worker_ = std::thread([this, request = *request_, options = std::move(options), stopped] {
    HttpResult result = CurlTransfer::send(request, options, {kMaxResends, false}, retryCount_,
                                           [](const HttpError& e, bool willResend) {
                                             HttpTrace::log(TraceChannel::AppInterface,
                                                            willResend ? "\nRetry for connection error : " +
                                                                             e.description + " \n"
                                                                       : "Connection error : " + e.description + " ");
                                           });
    // A stopped transfer also comes back with a result; leaving here keeps it from being reported
    // as a failure.
    if (stopped->load()) return;
    if (result.ok()) {
      // Moved: a listing's answer may be large.
      deliver([this, data = std::move(result.data).value_or("")](ScriptURLConnectionDelegate& d) {
        d.connectionDidReceivedData(data, *this);
      });
    } else {
      deliver([this, error = *result.error](ScriptURLConnectionDelegate& d) { d.connectionFailedWithError(error, *this); });
    }
  });
}

}  // namespace velmor
