// The folder of a local destination's index database, held open as a descriptor. open() takes it as the
// profile's user reaches it: with that user's file identity, each component below the destination without
// following a link, and only when the user may change (or, for a reader, read) the database in it, a
// regular file of one name. make() is the local backup's own: the folders below a volume's mount point made
// by root where missing, each inside the one before it, never through a link. Root then works only inside
// the held folder, through paths that name its descriptor ("/proc/self/fd/<n>/<name>"), so a folder renamed
// or a link planted after the check never leads root anywhere else. Move-only; the paths are valid while
// the object lives; safe to use from any thread.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileIdentity.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

class DriveIndexFolder {
 public:
  // What the user must be able to do with the database: change it (and write the folder, where its
  // journal is made) or only read it.
  enum class Access { change, read };
  // Which folder it is, whatever its path says now.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const Identity&) const = default;
  };

  // folder: absolute and strictly inside destination; database: the index's file name in it. nullopt, with
  // the reason in why, when the user cannot reach it or may not do what access names, or the identity
  // cannot be taken.
  static std::optional<DriveIndexFolder> open(const platform::FileIdentity::User& user,
                                              const std::string& destination, const std::string& folder,
                                              std::string_view database, std::string& why,
                                              Access access = Access::change);
  // folder: strictly below the folder of a volume in volumesRoot (its mount point, which must be a real
  // folder). Each missing folder below the mount point is made (mode 0755); nullopt, with why, when folder
  // lies elsewhere or a component is a link or no folder.
  static std::optional<DriveIndexFolder> make(const std::string& volumesRoot, const std::string& folder,
                                              std::string& why);

  // The folder, ending in "/", and a name in it, as paths that stay in the held folder.
  std::string path() const;
  std::string pathOf(std::string_view name) const;
  int fd() const { return folder_.get(); }
  // The path the folder was opened at, for traces and the kind of its file system; root never opens it.
  const std::string& where() const { return where_; }
  Identity identity() const { return identity_; }
  // Whether the held folder has a regular file of that name now (a link is none).
  bool hasFile(std::string_view name) const;

 private:
  DriveIndexFolder(platform::UniqueFd folder, std::string where, Identity identity)
      : folder_(std::move(folder)), where_(std::move(where)), identity_(identity) {}
  static std::optional<DriveIndexFolder> hold(platform::UniqueFd folder, std::string where, std::string& why);

  platform::UniqueFd folder_;
  std::string where_;
  Identity identity_;
};

}  // namespace velmor::daemon
