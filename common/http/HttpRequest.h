// One HTTP request as the callers build it: method, URL, header fields, body and the caller's time-out.
// A plain value; copies are independent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The caller's time-out for one attempt; unset means the default of the HTTP context.
  std::optional<std::chrono::milliseconds> timeout;

  // GET, HEAD, PUT, DELETE and OPTIONS may be sent again after the server received them; others may not.
  bool isIdempotent() const;
  // Sets a header field, replacing one of the same name (any letter case).
  void setHeader(std::string name, std::string value);
};

}  // namespace velmor
