// The trees of the computer's files behind the online and the local backup set, made for the backup
// screens the main controller made itself: each tree gets the program's host (the mount table, the
// account's settings and exclusions), and a set it saved reaches its screen (the online tab's set-file
// path and table, the Local tab's table), as does the default set's scan request of a dedup account.
// The screens are not owned and outlive this. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/backup/DiskTreeHost.h"
#include "app/backup/FileSystemTreeController.h"
#include "app/link/AppScreens.h"

namespace velmor::app {

class ShellSetTrees {
 public:
  ShellSetTrees(const AppScreens& screens, std::function<std::string()> accountName,
                std::function<bool()> isDedupServer);
  ~ShellSetTrees();

  FileSystemTreeController* onlineTree() const { return online_.get(); }
  FileSystemTreeController* localTree() const { return local_.get(); }

 private:
  AppScreens screens_;
  std::unique_ptr<DiskTreeHost> onlineHost_;
  std::unique_ptr<DiskTreeHost> localHost_;
  std::unique_ptr<FileSystemTreeController> online_;
  std::unique_ptr<FileSystemTreeController> local_;
};

}  // namespace velmor::app
