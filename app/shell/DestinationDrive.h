// The local backup destination as the shell keeps it: the volume picked in the local backup screen
// written to the destination file the daemon reads, the permission marker of a writable volume, the
// screens told when the device changes, an ejected destination kept in the list (and a running local
// backup stopped), the destination button's label, and at a storage-service account's sign-in the
// destination kept (or a first one proposed) with the account's multiple-computer entry naming it. Main
// thread only; the screens are not owned.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/link/AppScreens.h"
#include "app/restore/SearchViewController.h"
#include "app/shell/VDMainControllerState.h"

namespace velmor::app {

class DestinationDrive {
 public:
  enum class Change { Ejected, Replaced, SameDevice, DeviceChanged };

  struct Files {
    std::string destination;       // file id 6
    std::string permissionMarker;  // file id 4
    std::string localRestoreSet;   // file id 109
    std::string localRestoreSize;  // file id 110
    std::string multiplePCState;   // file id 24, shared by the programs
  };
  struct Hooks {
    std::function<std::string()> volumesRoot;
    std::function<bool(const std::string& path)> exists;
    std::function<bool(const std::string& path)> isWritable;
    // Tells the path table the new destination; true when it names another device than before.
    std::function<bool(const std::string& path)> setDestinationDrive;
    // The device changed: the local record database of the new destination is opened.
    std::function<void(const std::string& path)> openLocalDatabase;
  };

  DestinationDrive(VDMainControllerState& state, AppScreens screens, SearchViewController* search,
                   Files files, Hooks hooks);

  // The volume name selected in the local backup screen.
  // The account's own files; their names hold the account, so the shell names them again at each sign-in.
  void setFiles(Files files) { files_ = std::move(files); }
  const Files& files() const { return files_; }
  std::string currentDestinationDrive() const;
  Change destinationDriveDidChange(const std::optional<std::string>& unmountedVolumePath,
                                   bool wifiVolumeMounted);
  // At a storage-service account's sign-in: the destination file's volume when it is mounted (an
  // unmounted one is listed as ejected), else for a first sign-in the installation volume when it holds
  // the local backup folder or may be written; the chosen volume is written back, selected and labelled,
  // and the account's entry of the multiple-computer state names it (made with the computer's folder
  // name when missing). The chosen mount path; nullopt when none.
  std::optional<std::string> chooseDestinationAtSignIn(const std::string& accountUser,
                                                       const std::string& computerFolderName);
  // "<mount path>/<ApplicationName>Local"; "" without a path.
  static std::string backupPathLabel(const std::string& mountPath, const std::string& applicationName);
  const std::string& label() const { return label_; }
  // No disk images on this system: the start-up volume.
  static std::string getInstallationVolume() { return "/"; }

 private:
  void writeDestination(const std::string& path);
  void changeBackupPathLableWithPath(const std::string& path);

  VDMainControllerState& state_;
  AppScreens screens_;
  SearchViewController* search_;
  Files files_;
  Hooks hooks_;
  std::string label_;
};

}  // namespace velmor::app
