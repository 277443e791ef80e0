#include "daemon/managers/FoundItemName.h"

#include <vector>

#include "common/foundation/ClientLogText.h"

namespace velmor::daemon {

namespace detail_found_item_name {

// One pass over the text (find_first_of would search the three characters for every byte).
bool holdsLineBreakOrNul(std::string_view text) {
  for (const char c : text)
    if (c == '\0' || c == '\n' || c == '\r') return true;
  return false;
}

// The components between "/"s, empty ones left out; nullopt when one is "." or "..".
std::optional<std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace detail_found_item_name

std::optional<std::string> FoundItemName::normalisedPath(std::string_view name) {
  using namespace detail_found_item_name;
  if (holdsLineBreakOrNul(name)) return std::nullopt;
  // Built as the components are found: one allocation for a name of any depth.
  std::string path;
  path.reserve(name.size() + 1);
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) path.append(1, '/').append(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  if (path.empty()) return std::nullopt;
  return path;
}

bool FoundItemName::isSafePart(std::string_view part) {
  using namespace detail_found_item_name;
  return !holdsLineBreakOrNul(part) && components(part).has_value();
}

VelmorOperationErrorDataModel FoundItemName::refusedItemError(std::string_view name,
                                                              std::string_view reason) {
  VelmorOperationErrorDataModel error;
  error.setErrorDescription(std::string(reason));
  error.setErrorFileName(ClientLogText::quoted(name, kShownNameBytes));
  error.setFailureType(OperationFailureType::failure);
  return error;
}

}  // namespace velmor::daemon
