// Paths from the resource's path keys ("LoginDetailsFilePath" formatted with a home folder and an account
// name, and so on). Unlike a plain key lookup, a missing key never turns into a relative path made of the
// key's own name. Stateless; safe to call from any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class ConfiguredPath {
 public:
  // The key's value with its "%@" placeholders filled by texts in order, standardized. nullopt when the
  // resource lacks the key, a text is empty or holds a NUL, or the result is not an absolute path.
  // Requires: texts that must stay one path component (account names) were checked by the caller.
  static std::optional<std::string> forKey(std::string_view key,
                                           std::initializer_list<std::string_view> texts = {});
};

}  // namespace velmor::daemon
