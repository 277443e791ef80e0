// Makes a restored tree readable and writable by the profile's user after an rsync-account restore, whose
// files can arrive with the modes of the machine they were backed up from. The walk runs as that user, so
// it can change nothing the user does not own; it never follows a link, never leaves the restored top
// folder or its file system, and only adds owner bits (read and write, and search on folders). Stateless;
// blocks the caller while a child process walks; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class RestoredTreePermissions {
 public:
  struct Result {
    bool walked = false;  // false when the tree was left alone (a protected folder) or could not be walked
    int error = 0;        // the first errno met; entries after it were still fixed
  };

  // The restored top folder: the destination joined with the computer folder name, or with the account
  // name when there is none.
  static std::string restoredTopFolder(std::string_view destination, std::string_view mpcName,
                                       std::string_view userName);
  // The profile's own Desktop, Documents, Pictures, Music or Library folder, which a restore never changes.
  static bool isProtectedProfileFolder(std::string_view folder, const OperationProfile& profile);

  // Walks the restored tree of a restore into destination. The folder compared with the protected ones is
  // the top folder for an rsync account (server type 3) and the destination itself otherwise.
  static Result changePermissionForRestoreLocationRecursively(const OperationProfile& profile,
                                                              std::string_view destination,
                                                              std::string_view mpcName,
                                                              std::string_view userName,
                                                              std::int32_t serverType);
  // Walks a restore's destination folder itself (the storage service restores into it, with no top folder
  // of its own), unless it is one of the profile's protected folders.
  static Result changePermissionForFolderRecursively(const OperationProfile& profile, std::string_view folder);
};

}  // namespace velmor::daemon
