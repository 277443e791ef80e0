// The HTTP client of the account-upgrade script: starts loading and reports once to its delegate, with up
// to 2 re-sends after a failure when made with a request to re-send (initWithUrlRequest). The transfer runs
// on a thread the object owns; callbacks are handed to the callback executor (by default they run on that
// thread). stopLoading ends the transfer with no callback. Destroying the object stops it and waits.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/http/HttpRequest.h"
#include "common/http/HttpResult.h"

namespace velmor {

class ScriptURLConnection;

class ScriptURLConnectionDelegate {
 public:
  virtual ~ScriptURLConnectionDelegate() = default;
  virtual void connectionDidReceivedData(const std::string& /*data*/, ScriptURLConnection& /*connection*/) {}
  virtual void connectionFailedWithError(const HttpError& /*error*/, ScriptURLConnection& /*connection*/) {}
};

class ScriptURLConnection {
 public:
  static constexpr int kMaxResends = 2;
  using Executor = std::function<void(std::function<void()>)>;

  ScriptURLConnection() = default;  // no request yet; re-sends allowed
  static std::unique_ptr<ScriptURLConnection> initWithUrlRequest(HttpRequest request);  // re-sends allowed
  static std::unique_ptr<ScriptURLConnection> initWithRequest(HttpRequest request);     // no re-sends
  ~ScriptURLConnection();
  ScriptURLConnection(const ScriptURLConnection&) = delete;
  ScriptURLConnection& operator=(const ScriptURLConnection&) = delete;

  void checkForRetry(bool retry) { retryCount_ = retry ? 0 : 4; }
  void setUserName(std::string userName, std::string password);
  void setShouldHAndleServerTrust(bool) {}
  void setDelegate(std::weak_ptr<ScriptURLConnectionDelegate> delegate) { delegate_ = std::move(delegate); }
  void setCallbackExecutor(Executor executor) { executor_ = std::move(executor); }
  void setOutPutFormat(std::string format) { outputFormat_ = std::move(format); }
  const std::string& outPutFormat() const { return outputFormat_; }
  // True only for the exact text "JSONFORMAT".
  bool isOutPutInJSONFormat() const { return outputFormat_ == "JSONFORMAT"; }

  const std::optional<HttpRequest>& request() const { return request_; }
  void setRequest(HttpRequest request) { request_ = std::move(request); }

  // Requires: a request, and no load running.
  void startLoading();
  void stopLoading();

 private:
  void deliver(std::function<void(ScriptURLConnectionDelegate&)> call);

  std::optional<HttpRequest> request_;
  std::string outputFormat_;
  std::weak_ptr<ScriptURLConnectionDelegate> delegate_;
  Executor executor_;
  std::optional<std::pair<std::string, std::string>> credentials_;
  int retryCount_ = 0;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::thread worker_;
};

}  // namespace velmor
