// What an HTTP request ended with: the response head, the received bytes and, when it failed, the error.
// Every answer outside 200-299 is an error of kind Status carrying the status; the body stays in data so
// callers may read an error page, but a request is a success only when error is unset. Plain values.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

struct HttpResponse {
  long statusCode = 0;
  std::string url;  // the final URL after redirects
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    Transport,            // connection, TLS or protocol failure
    TimedOut,             // the caller's time-out passed
    Status,               // the server answered outside 200-299
    Certificate,          // the server's chain failed verification or the pin
    ProxyAuthentication,  // the proxy refused the request for want of valid credentials
    Cancelled,
    InvalidRequest,       // not an https URL, or no usable request
    TooLarge,             // the reply was longer than the request's maximum (or its head than the transport's)
  };
  // Code of the proxy-authentication error of the wrapper client, kept from the design.
  static constexpr int kAuthErrorCode = 1001;

  Kind kind = Kind::Transport;
  long statusCode = 0;  // the HTTP status for Status, else the status seen, if any
  int code = 0;         // the transfer library's code, or kAuthErrorCode
  // One line for traces and callers; URLs in it are redacted.
  std::string description;
};

struct HttpResult {
  std::optional<std::string> data;
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
  int attempts = 0;

  bool ok() const { return !error.has_value(); }
};

}  // namespace velmor
