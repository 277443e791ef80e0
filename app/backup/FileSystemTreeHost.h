// What the checkbox tree of the computer's files asks of the program around it, beyond what its set files
// ask: whether hidden files are shown and whether a path is excluded from the backup (the daemon's rule,
// so the tree marks what the backup leaves out). Defaults: hidden files not shown, nothing excluded.
// Main thread only.
#pragma once

#include <string>

#include "app/backup/model/BackupSetFilesHost.h"

namespace velmor::app {

class FileSystemTreeHost : public BackupSetFilesHost {
 public:
  virtual bool showHiddenFiles() const { return false; }
  // The real path is excluded by the person's or the profile's default exclusions.
  virtual bool isExcludedPath(const std::string& /*realPath*/) const { return false; }
};

}  // namespace velmor::app
