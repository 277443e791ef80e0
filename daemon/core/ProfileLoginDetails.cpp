#include "daemon/core/ProfileLoginDetails.h"

#include "daemon/engine/ProfileOwnedFile.h"

namespace velmor::daemon {

std::optional<platform::PlistDict> ProfileLoginDetails::readOwnedDictionary(const std::string& path,
                                                                            uid_t owner) {
  return ProfileOwnedFile::readDictionary(path, owner, ProfileOwnedFile::Owners::UserOnly);
}

}  // namespace velmor::daemon
