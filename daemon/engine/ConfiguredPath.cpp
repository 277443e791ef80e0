#include "daemon/engine/ConfiguredPath.h"

#include <vector>

#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

std::optional<std::string> ConfiguredPath::forKey(std::string_view key,
                                                  std::initializer_list<std::string_view> texts) {
  const auto value = platform::Bundle::main().localizedValue(key);
  if (!value || value->empty()) return std::nullopt;
  std::vector<platform::FormatArg> args;
  for (const std::string_view text : texts) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    args.emplace_back(std::string(text));
  }
  // A value that starts with "~" would name root's home, not the profile's.
  const std::string formatted = platform::formatString(*value, args);
  if (formatted.empty() || formatted.front() != '/') return std::nullopt;
  return platform::Paths::standardize(formatted);
}

}  // namespace velmor::daemon
