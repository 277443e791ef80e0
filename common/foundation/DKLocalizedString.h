// Lookup of a configuration key in the program's key-value resource (Localizable.plist of the bundle).
// The resource is read once, on the first lookup, and kept for the life of the process.
// Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// The value stored for the key; the key itself when the resource lacks it (or is missing or malformed);
// the empty text for a nil key.
std::string DKLocalizedString(std::optional<std::string_view> key);

}  // namespace velmor
