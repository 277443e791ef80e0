// The main controller's switch that enables or disables the screens as a whole, its reactions to the main
// window moving and resizing, and the local backup folder of the signed-in account. The tab list and the
// screens are not owned: the main controller keeps them for the life of the process. GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/shell/MainWindowScreens.h"
#include "app/shell/VDTabViewController.h"

namespace velmor::app {

class MainWindowReactions {
 public:
  // The name of the current destination drive, asked on every call.
  using DriveName = std::function<std::string()>;

  MainWindowReactions(VDTabViewController& tabs, MainWindowScreens& screens,
                      DriveName currentDestinationDrive);

  // The tab list, then the backup, local backup, container and network-drive backup-set screens.
  void setEnableViews(bool enabled);
  void windowDidMove();
  void windowDidResize();
  void windowDidEndLiveResize();
  // The restore screen refreshes when it is shown next.
  void refreshRestoreOnlineView();
  bool restoreAuthenticationInProgress() const;
  // <volumes root>/<drive>/<ApplicationName>Local/<account user name>; empty when the drive or the user
  // name is not a plain name (empty, ".", "..", or holding "/"), so the folder never leaves the volume.
  std::string currentBackupPath() const;
  static std::string currentBackupPathFor(std::string_view drive, std::string_view userName);
  // The sync product's file-manager extension has nothing to register here: the request is only traced.
  void InjectFinderPluginAfterDelay();

 private:
  VDTabViewController& tabs_;
  MainWindowScreens& screens_;
  DriveName currentDestinationDrive_;
};

}  // namespace velmor::app
