#include "common/foundation/DKUtilityPaths.h"

#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::DKUtility {

std::string pathForApplicationFile(std::string_view profile) {
  const auto home = platform::Paths::homeDirectoryForUser(profile);
  if (!home || home->empty()) return {};
  const std::string relative =
      platform::Paths::standardize(platform::format(DKLocalizedString("LastUserLoginDetailsFilePath"), profile));
  return platform::Paths::standardize(platform::Paths::join(*home, relative));
}

}  // namespace velmor::DKUtility
