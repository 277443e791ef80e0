// The folder a restore writes into, checked and made with the profile user's rights: root never creates,
// owns or vouches for a folder the user could not make or write themselves. Stateless; blocks the caller
// while a child process does the work; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class RestoreDestination {
 public:
  // The failure a restore reports when its location is refused.
  static constexpr const char* kCannotBeWritten = "Reason: The restore location cannot be written.";

  // The standardized location, once it is a folder the profile's user may write: an existing folder is
  // checked, a missing one is created with its missing parents, both as that user. nullopt when the
  // location is empty, relative or holds a NUL, or the user cannot have it; error then gets the errno
  // (EINVAL for the location itself).
  static std::optional<std::string> prepare(std::string_view location, const OperationProfile& profile,
                                            int* error = nullptr);
};

}  // namespace velmor::daemon
