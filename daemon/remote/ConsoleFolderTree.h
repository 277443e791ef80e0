// The console's tree view of the computer: the local volumes mounted now ("root", after the profile's
// default folders), the mounted volumes a local backup may go to ("lroot"), and one folder's entries. A folder
// is listed only inside the profile's home or on a volume mounted now, with its links resolved, and only
// when the profile's user may list it (the listing runs with that user's file-system identity). Names are
// escaped; at most kMaxEntries + 1 entries are given. Stateless apart from its context; safe to call from
// any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "daemon/remote/PageCommandContext.h"

namespace velmor::daemon {

class ConsoleFolderTree {
 public:
  static constexpr int kMaxEntries = 1000;

  // defaultLines: the channel's default tree-view lines (each ending in CR LF). isNetworkDrive: whether a
  // volume folder ("<root>/<name>/") is a network or removable drive; empty means the device list.
  ConsoleFolderTree(PageCommandContext context, std::vector<std::string> defaultLines,
                    std::function<bool(const std::string& folder)> isNetworkDrive = {});

  // The item lines of a tree-view command's "name".
  std::string treeViewRequested(const std::string& name) const;
  // The mounted volumes, one "<item type="d" name="…"/>" line each; "" when there is none.
  std::string localBackupDrives() const;
  // Whether the account's settings show hidden names (the "ShowHiddenFilesKey " flag).
  bool showHiddenFiles() const;

 private:
  struct Listed {
    std::string name;
    bool isFolder = false;
  };
  // The folder's entries as the profile's user; nullopt when it cannot be listed.
  std::optional<std::vector<Listed>> entriesAsUser(const std::string& folder) const;
  std::optional<std::string> confinedFolder(const std::string& name) const;

  PageCommandContext context_;
  std::vector<std::string> defaultLines_;
  std::function<bool(const std::string&)> isNetworkDrive_;
};

}  // namespace velmor::daemon
