/*
 * Answers whether a request's method allows a repeat, and sets header fields without adding a
 * second one of the same name.
 */
#include "common/http/HttpRequest.h"

#include <strings.h>

namespace velmor {

bool HttpRequest::isIdempotent() const {
  // The comparison is case-sensitive: "get" counts as not idempotent.
  for (const char* m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"})
    if (method == m) return true;
  return false;
}

void HttpRequest::setHeader(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      // The field keeps its place and the spelling of its name.
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace velmor
