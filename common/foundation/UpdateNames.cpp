#include "common/foundation/UpdateNames.h"

#include <regex>

namespace velmor {

bool UpdateNames::isPlainName(std::string_view name) {
  static const std::regex pattern("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$");
  return std::regex_match(name.begin(), name.end(), pattern);
}

bool UpdateNames::isImageName(std::string_view name) {
  constexpr std::string_view kExtension = ".deb";
  if (!name.ends_with(kExtension) || !isPlainName(name)) return false;
  return isPlainName(name.substr(0, name.size() - kExtension.size()));
}

}  // namespace velmor
