// What a backup asks of the volumes below the volumes root: whether a path is such a volume mounted now,
// the volume a path inside the volumes root names, and whether a user may use a folder as a destination.
// "/" is never one of these volumes, whatever the mount table says of it. Reads the mount table afresh on
// every call (the resource's "MountTablePath" when set); stateless and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileIdentity.h"

namespace velmor::daemon {

class MountedVolumes {
 public:
  // The path (standardized) is exactly the mount point of a volume mounted now below the volumes root.
  static bool isMountedVolume(std::string_view path);
  // For a path inside the volumes root, "<volumes root>/<name>/" of the volume it names; nullopt for a
  // path elsewhere or the volumes root itself.
  static std::optional<std::string> volumeFolderForPath(std::string_view path);
  // The user may reach, list, enter and create files in the folder, asked with the user's file rights.
  static bool isUsableFolderForUser(const std::string& folder, const platform::FileIdentity::User& user);
};

}  // namespace velmor::daemon
