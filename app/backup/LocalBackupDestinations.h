// The Local backup tab's destination volumes: the pop-up's items and the volume window's rows, kept as
// volumes mount and unmount, the chosen destination remembered while it is ejected, the choice recorded for
// the account, and the device list "dbpaths.xml" written on the chosen device. Volume names taken from
// files or the web console count only as one path component. Holds the tab's state and host as plain
// references the tab keeps alive. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "app/backup/LocalBackupScreenState.h"
#include "app/backup/LocalBackupTabHost.h"

namespace velmor::app {

class LocalBackupDestinations {
 public:
  // Application files of the destinations.
  static constexpr int kMultiplePCStateFileId = 24;
  static constexpr int kLDBLocalFolderId = 71;
  static constexpr int kDrivePermissionsId = 86;
  static constexpr int kDeviceInfoId = 116;

  LocalBackupDestinations(LocalBackupScreenState& state, LocalBackupTabHost& host) : state_(state), host_(host) {}

  // Rebuilds the items, the rows and the drive-permissions file from the mounted volumes.
  void addVolumesToPopupButton();
  // A volume at the path mounted or went.
  void volumeDidMount(const std::string& path);
  void volumeDidUnmount(const std::string& path);
  // The choice applied: "DestinationDriveSelected".
  void clickedDestMenu();
  // The pop-up's item chosen by the person: it becomes the destination, then applies.
  void chooseMenuVolume(const std::string& name);
  void addLastSelectedDestinationVolumeIfEjected(const std::optional<std::string>& name);
  void removeLastSeletedVolumeFromMenu();
  // The volume window's choose button with its selected row (none: the window only closes).
  void selectVolume(std::optional<std::size_t> row);
  void selectVolumeRow();
  // The web console's destination.
  void setLocalBackupUI(const std::string& name);
  // The account's remembered destination ("LocalBackupPath"), empty when it is not one plain name; nullopt
  // when nothing is remembered (no file, no entry for the account, or no such key).
  std::optional<std::string> fetchVolumeName();
  // Writes the device list beside the device database folder; false when nothing was written.
  bool createDBPathsXML(const std::string& deviceId, const std::string& serverRoot);

  // One path component: not empty, ".", ".." nor holding "/" or a control character.
  static bool isVolumeName(const std::string& name);

 private:
  // The chosen destination into the account's entry of the multiple-computer state file, under its lock.
  void rememberDestination();
  bool hasRow(const std::string& name) const;
  void addItemAndRow(const std::string& name);
  void removeItemAndRow(const std::string& name);
  std::string path(int fileId) const { return host_.applicationFilePath(fileId); }

  LocalBackupScreenState& state_;
  LocalBackupTabHost& host_;
};

}  // namespace velmor::app
