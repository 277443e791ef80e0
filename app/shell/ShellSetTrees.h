// The trees of the computer's files behind the online and the local backup set, and the Backup tab's second
// tree over the online set's files for its network-drive set window, made for the backup screens the main
// controller made itself: each tree gets the program's host (the mount table, the
// account's settings and exclusions), and a set it saved reaches its screen (the online tab's set-file
// path and table, the Local tab's table), as does the default set's scan request of a dedup account. An
// exclusion changed in a tree tells the daemon ("ExcludeChanged"), the exclusion screen and, on a dedup
// account, the Backup tab's scan; the online tree's exclude item waits while the administrator locks the
// exclusions, the set is scanned or a backup runs. The exclusion preferences' edits move both trees' marks. The monitor's repaired permissions, heard on the session bus only, have
// both trees read their set files again. The online tree's split of a dedup account's set after a volume
// change runs the shell's network-drive split.
// The screens are not owned and outlive this. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/backup/DiskTreeHost.h"
#include "app/backup/FileSystemTreeController.h"
#include "app/link/AppScreens.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"

namespace velmor::app {

class ShellSetTrees {
 public:
  struct Context {
    std::function<std::string()> accountName;
    std::function<std::string()> consoleUserName;
    std::function<bool()> isDedupServer;
    // A message to the daemon.
    std::function<void(const nlohmann::json&)> send;
    // A modal question: message and button titles (first the default); 1 for the default.
    std::function<int(const std::string&, const std::vector<std::string>&)> ask;
    // The session bus's center: the monitor's "gotPermissionInfo" has the trees read their set files
    // again (the selection on disk stays); none when null.
    platform::DistributedNotificationCenter* notices = nullptr;
    // Splits the online set between the online and the network-drive set again (a volume holding members
    // of a dedup account's set came or went).
    std::function<void()> separateNetworkDriveData;
  };

  ShellSetTrees(const AppScreens& screens, Context context);
  ~ShellSetTrees();

  FileSystemTreeController* onlineTree() const { return online_.get(); }
  FileSystemTreeController* localTree() const { return local_.get(); }
  FileSystemTreeController* networkDriveTree() const { return network_.get(); }

 private:
  DiskTreeHost::Hooks hooksFor(bool online);

  AppScreens screens_;
  Context context_;
  std::unique_ptr<DiskTreeHost> onlineHost_;
  std::unique_ptr<DiskTreeHost> localHost_;
  std::unique_ptr<FileSystemTreeController> online_;
  std::unique_ptr<FileSystemTreeController> local_;
  std::unique_ptr<DiskTreeHost> networkHost_;
  std::unique_ptr<FileSystemTreeController> network_;
  // The exclusion preferences' "add" and "Remove" edits reach both trees' marks.
  void exclusionsEdited(const platform::PlistDict& info);

  platform::DistributedNotificationCenter::ObserverToken permissionObserver_ = 0;
  platform::NotificationCenter::ObserverToken exclusionObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
