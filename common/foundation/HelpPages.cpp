#include "common/foundation/HelpPages.h"

#include "common/foundation/DKLocalizedString.h"

namespace velmor {

std::string HelpPages::path(std::string_view page) {
  constexpr std::string_view kKey = "HelpCenterFolder";
  std::string folder = DKLocalizedString(kKey);
  // A resource without the key answers the key itself.
  if (folder.empty() || folder == kKey || folder.front() != '/') folder = std::string(kDefaultFolder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + std::string(page);
}

}  // namespace velmor
