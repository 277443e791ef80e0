// The application's key lookup: the program's key-value resource as every program reads it, except that the
// storage utility's path ("ExecuterPathZTS") names the dedup build ("ExecuterPathDedupZTS") while the
// signed-in account is on a dedup server. The account kind is asked on every call, so a sign-in that changes
// it changes the path from the next lookup on. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::app {

// The value stored for the key, the key itself when the resource lacks it, "" for a nil key.
std::string DKLocalizedString(std::optional<std::string_view> key);

// The key's value as a standardized absolute path; "" when the resource lacks the key or its value names no
// absolute path (a bare key would name a file in whatever folder the program was started from).
std::string DKLocalizedPath(std::string_view key);

}  // namespace velmor::app
