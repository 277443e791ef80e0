// One form POST to a service script at a time, for the quota area's requests: a new post drops the one in
// flight, whose late answer is then never handed on. Proxy credentials go with it whenever the proxy settings
// have authentication on and a password is found (keychain first). Answers run on the executor (the main
// queue unless told otherwise). Destroying the object stops the transfer; nothing is answered after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/HttpResult.h"

namespace velmor::app {

class QuotaScriptRequest {
 public:
  using Executor = std::function<void(std::function<void()>)>;
  // The reply's text, or the failure after the connection's re-sends.
  using Answer = std::function<void(std::optional<std::string> data, std::optional<HttpError> error)>;

  explicit QuotaScriptRequest(Executor executor = {});
  ~QuotaScriptRequest();
  QuotaScriptRequest(const QuotaScriptRequest&) = delete;
  QuotaScriptRequest& operator=(const QuotaScriptRequest&) = delete;

  // The body's values escaped as form values, joined "name=value&...".
  static std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);
  void post(std::string url, std::string body, std::optional<std::chrono::milliseconds> timeout, Answer answer);
  bool isRunning() const { return static_cast<bool>(current_); }
  void cancel();

 private:
  struct Pending;
  Executor executor_;
  std::shared_ptr<Pending> current_;
};

}  // namespace velmor::app
