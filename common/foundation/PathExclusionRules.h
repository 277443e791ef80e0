// The exclusion rules a size calculation honours: loaded for an account and profile, then asked per path.
// The backup managers' exclusion controller implements it; the default excludes nothing. Implementations
// say their own thread-safety; the size calculator asks from its calculation thread only.
#pragma once

#include <string_view>

namespace velmor {

class PathExclusionRules {
 public:
  virtual ~PathExclusionRules() = default;
  virtual void setUserName(std::string_view /*userName*/) {}
  virtual void setProfileName(std::string_view /*profileName*/) {}
  // Loads the default, user and profile rules of that user and profile.
  virtual void initializeExcludeDictionary() {}
  virtual bool isPathExcluded(std::string_view /*path*/) { return false; }
};

}  // namespace velmor
