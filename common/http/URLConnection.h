// The HTTP client of notifications, account and update scripts, server time and the dashboard summary:
// synchronous sends with up to 2 re-sends after a failure (none after checkForRetry(false)), presenting
// the account's client certificate when the server asks. Re-sends run on the calling thread.
// One request at a time per object.
#pragma once

#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "common/http/HttpResult.h"

namespace velmor {

class URLConnection {
 public:
  static constexpr int kMaxResends = 2;

  URLConnection() = default;

  // Sends with a new client that has no proxy credentials.
  static HttpResult sendRequest(const HttpRequest& request);

  HttpResult sendSynchronousRequest(const HttpRequest& request);

  void setUserName(std::string userName, std::string password);
  // Server trust is always verified; kept for callers that turn it on.
  void setShouldHAndleServerTrust(bool) { shouldHandleServerTrust_ = true; }
  // true allows re-sends (counter 0), false forbids them (counter 4).
  void checkForRetry(bool retry) { retryCount_ = retry ? 0 : 4; }
  void setShouldRetry(bool shouldRetry) { shouldRetry_ = shouldRetry; }

  int retryCount() const { return retryCount_; }
  const std::optional<HttpRequest>& urlRequest() const { return urlRequest_; }
  bool connectionDidFinishLoading() const { return finished_; }

 private:
  int retryCount_ = 0;
  bool shouldRetry_ = true;  // not consulted, as before
  bool shouldHandleServerTrust_ = false;
  bool finished_ = false;
  std::optional<HttpRequest> urlRequest_;
  std::optional<std::pair<std::string, std::string>> credentials_;
};

}  // namespace velmor
