// The HTTP client of the web-console channels and records, dashboard progress and older paths: synchronous
// sends with up to 2 re-sends after a failure or an answer outside 200-299 (when credentials or server-trust
// handling select that path and re-sends are on), and asynchronous sends that take the proxy credentials
// from the proxy settings. It presents no client certificate. One request at a time per object; the
// asynchronous handler runs once, on a thread of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/http/HttpRequest.h"
#include "common/http/HttpResult.h"

namespace velmor {

class ProxySupportURLConnection {
 public:
  static constexpr int kMaxResends = 2;

  // Without a request the client never re-sends.
  explicit ProxySupportURLConnection(std::optional<HttpRequest> request = std::nullopt);

  void setShouldRetry(bool shouldRetry) { shouldRetry_ = shouldRetry; }
  // Proxy credentials; they answer the proxy's challenge only.
  void setUserName(std::string userName, std::string password);
  void setShouldHAndleServerTrust(bool handle) { shouldHandleServerTrust_ = handle; }

  // Blocks until the last attempt has ended; re-sends run on the calling thread.
  HttpResult sendSynchronousRequest(const HttpRequest& request);
  // Returns at once; handler receives the outcome of the one attempt on a background thread.
  static void sendAsynchronousRequest(HttpRequest request, std::function<void(HttpResult)> handler);

  int retryCount() const { return retryCount_; }
  bool connectionDidFinishLoading() const { return finished_; }

 private:
  int retryCount_;
  bool shouldRetry_ = true;
  bool shouldHandleServerTrust_ = false;
  bool finished_ = false;
  std::optional<std::string> userName_;
  std::optional<std::string> password_;
};

}  // namespace velmor
