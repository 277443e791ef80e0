// What the checkbox tree of the computer's files asks of the program around it, beyond what its set files
// ask: whether hidden files are shown and whether a path is excluded from the backup (the daemon's rule,
// so the tree marks what the backup leaves out) and the exclude action of a row. Defaults: hidden files not
// shown, nothing excluded, nothing stored.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/backup/model/BackupSetFilesHost.h"

namespace velmor::app {

class FileSystemTreeHost : public BackupSetFilesHost {
 public:
  virtual bool showHiddenFiles() const { return false; }
  // The test of isConnectedViaNetworkOrUSB as a callable the folder loads run on their worker: it must be
  // safe there and hold nothing of this host, which may be gone before a load ends. The default answers no.
  virtual std::function<bool(const std::string&)> networkOrUSBTest() const {
    return [](const std::string&) { return false; };
  }
  // The real path is excluded by the person's or the profile's default exclusions.
  virtual bool isExcludedPath(const std::string& /*realPath*/) const { return false; }
  // The person's exclude action on a row: the path joins or leaves the exclusions and the daemon and the
  // other screens hear of it. False when the change could not be stored (the row keeps its mark).
  virtual bool setExcludedPath(const std::string& /*realPath*/, bool /*excluded*/) { return false; }
  // The exclusion preferences switched the path on or off: the marks follow (nothing is written).
  virtual void noteExclusion(const std::string& /*realPath*/, bool /*excluded*/) {}
  // Files dropped on the tree may join the set (a dedup account asks first while its backup runs).
  virtual bool confirmDrop() { return true; }
  // The tree offers the exclude item on its rows (not on dedup accounts).
  virtual bool mayChangeExclusions() const { return true; }
  // The offered item may be used now (not while the administrator locks the exclusions, the set is scanned
  // or a backup runs).
  virtual bool exclusionItemEnabled() const { return true; }
  // The account's list of ticked backup-history folders ("Backups.backupdb"); empty when it has none.
  virtual std::string timeMachineListPath() const { return {}; }
  // That list was changed or asked to change: its readers (the advanced preferences, the monitor) hear.
  virtual void timeMachineListChanged() {}
};

}  // namespace velmor::app
