// The folder of a local destination's index database as the profile's user reaches it: opened with that
// user's file identity, each component below the destination without following a link, and taken only when
// the user may write the folder and the database in it is a regular file of one name that the user may
// write. Root then works only inside the opened folder, through paths that name its descriptor
// ("/proc/self/fd/<n>/<name>"), so a folder renamed or a link planted after the check never leads root
// anywhere else, and root changes only what the user could have changed. Move-only; the paths are valid
// while the object lives; safe to use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileIdentity.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

class DriveIndexFolder {
 public:
  // folder: absolute and strictly inside destination; database: the index's file name in it. nullopt, with
  // the reason in why, when the user cannot reach or write them or the identity cannot be taken.
  static std::optional<DriveIndexFolder> open(const platform::FileIdentity::User& user,
                                              const std::string& destination, const std::string& folder,
                                              std::string_view database, std::string& why);

  // The folder, ending in "/", and a name in it, as paths that stay in the opened folder.
  std::string path() const;
  std::string pathOf(std::string_view name) const;

 private:
  explicit DriveIndexFolder(platform::UniqueFd folder) : folder_(std::move(folder)) {}

  platform::UniqueFd folder_;
};

}  // namespace velmor::daemon
