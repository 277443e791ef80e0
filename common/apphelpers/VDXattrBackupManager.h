// Saves the extended attributes of the items of a backup folder beside it as attribute lists
// (".__<entry>.idxlist", one per entry: the entry's and its direct children's "user." attributes) and
// writes them back after a restore. Links are never followed; a saved name is applied only to the entry
// itself or to a direct child found by listing its folder, so a list cannot aim a write elsewhere. The
// upload of the lists is the daemon's. One shared instance; the operations run on the caller's thread.
#pragma once

#include <string>

#include "platform/PlistValue.h"

namespace velmor::app {

class VDXattrBackupManager {
 public:
  static VDXattrBackupManager& SharedVDXattrBackupManager();

  // The attribute list of an entry of `folder`.
  static std::string attributeListPath(const std::string& folder, const std::string& entry);

  // For every entry of the backup folder, its list in listFolder (written atomically, mode 0600).
  void storeXattributesForTimeMachine(const std::string& backupFolder, const std::string& inFile);
  // For every entry of the restored folder that is no list: its list read, removed, and applied.
  void resetXattributesForTimeMachine(const std::string& restoredFolder);

 private:
  VDXattrBackupManager() = default;
};

}  // namespace velmor::app
