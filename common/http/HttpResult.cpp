/*
 * Looks up a reply header in any letter case; the first of several fields with the same name wins,
 * and an empty value still counts as found.
 */
#include "common/http/HttpResult.h"

#include <strings.h>

namespace velmor {

std::optional<std::string> HttpResponse::valueForHTTPHeaderField(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

}  // namespace velmor
