#include "common/foundation/DKLocalizedString.h"

#include "platform/Bundle.h"

namespace velmor {

std::string DKLocalizedString(std::optional<std::string_view> key) {
  if (!key) return {};
  if (auto value = platform::Bundle::main().localizedValue(*key)) return std::move(*value);
  return std::string(*key);
}

}  // namespace velmor
