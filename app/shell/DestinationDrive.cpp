/*
 * Turns the volume name selected in the local backup screen into a mount path and keeps the
 * destination file, the permission marker, the path table behind the hooks and the label in step
 * with it. A volume change compares the new path with the one still in the file, so the file is
 * read before it is rewritten, and the outcome decides how much of the restore side is reset.
 * Sign-in works the other way round: the file or the installation volume gives the path, and the
 * screen is set from it. An empty file name skips that file's step, and missing hooks or screens
 * are tolerated.
 */
#include "app/shell/DestinationDrive.h"

#include <filesystem>

#include "common/apphelpers/AppLocalizedString.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {

DestinationDrive::DestinationDrive(VDMainControllerState& state, AppScreens screens,
                                   SearchViewController* search, Files files, Hooks hooks)
    : state_(state), screens_(screens), search_(search), files_(std::move(files)), hooks_(std::move(hooks)) {}

// Gives a bare volume name, not a path; destinationDriveDidChange joins it to the volumes root.
// Without a local backup screen it is empty, which later counts as an ejected destination.
std::string DestinationDrive::currentDestinationDrive() const {
  return screens_.localBackup ? screens_.localBackup->mLocalVolume() : std::string();
}

std::string DestinationDrive::backupPathLabel(const std::string& mountPath,
                                              const std::string& applicationName) {
  // "/Volumes/Disk" with the application name "App" gives "/Volumes/Disk/AppLocal".
  if (mountPath.empty()) return {};
  return mountPath + "/" + applicationName + "Local";
}

void DestinationDrive::changeBackupPathLableWithPath(const std::string& path) {
  label_ = backupPathLabel(path, DKLocalizedString("ApplicationName"));
}

// The marker's presence is the whole message, its content stays empty. It is removed when the
// volume is not writable or no isWritable hook is set, so a marker from an earlier volume does not
// linger.
void DestinationDrive::writeDestination(const std::string& path) {
  if (!files_.destination.empty()) platform::SecureFile::writeAtomically(files_.destination, path);
  if (files_.permissionMarker.empty()) return;
  if (hooks_.isWritable && hooks_.isWritable(path))
    platform::SecureFile::writeAtomically(files_.permissionMarker, "");
  else
    platform::SecureFile::remove(files_.permissionMarker);
}

DestinationDrive::Change DestinationDrive::destinationDriveDidChange(
    const std::optional<std::string>& unmountedVolumePath, bool wifiVolumeMounted) {
  const std::string root = hooks_.volumesRoot ? hooks_.volumesRoot() : std::string("/Volumes");
  const std::string name = currentDestinationDrive();
  const std::string fresh = name.empty() ? std::string() : platform::Paths::join(root, name);
  // Must be read before writeDestination runs, as that overwrites the only record of the previous
  // destination. A missing or unreadable file counts as an empty path.
  const std::string old =
      files_.destination.empty()
          ? std::string()
          : platform::SecureFile::readAll(files_.destination, platform::SecureFile::kSmallFileBytes)
                .value_or("");

  // No selected name, no exists hook and a path that is not there all end here. The destination
  // file is left as it was, so it still names the ejected volume: "/Volumes/Disk" in the file puts
  // "Disk" in the list.
  if (fresh.empty() || !hooks_.exists || !hooks_.exists(fresh)) {
    if (screens_.localBackup) {
      if (screens_.localBackup->mBackupRunning()) {
        // Raised before the stop, so code that runs during stopLocalBackup can already see that
        // the ejection is the cause.
        state_.mIsDiskEjectedWhileBackupIsInprogress = true;
        screens_.localBackup->stopLocalBackup();
      }
      screens_.localBackup->addLastSelectedDestinationVolumeIfEjected(
          std::filesystem::path(old).filename().string());
    }
    return Change::Ejected;
  }
  // The volume that went away is the stored one and another is already selected: with "/Volumes/A"
  // in the file and unmounted, and "B" selected, "/Volumes/B" takes its place. The restore reset
  // further down is not reached.
  if (unmountedVolumePath && *unmountedVolumePath == old) {
    writeDestination(fresh);
    if (hooks_.setDestinationDrive) hooks_.setDestinationDrive(fresh);
    changeBackupPathLableWithPath(fresh);
    return Change::Replaced;
  }
  if (screens_.localBackup) screens_.localBackup->removeLastSeletedVolumeFromMenu();
  writeDestination(fresh);
  bool changed = hooks_.setDestinationDrive ? hooks_.setDestinationDrive(fresh) : false;
  // A volume mounted over wifi counts as a change even when the path table reports the same
  // device.
  if (!changed) changed = wifiVolumeMounted;
  changeBackupPathLableWithPath(fresh);
  if (!changed) return Change::SameDevice;

  // From here on the device differs, so search state and the restore set and size files of the old
  // one are dropped before the restore screen starts afresh and the new database is opened.
  if (search_) search_->initializersAfterDisconnect();
  for (const std::string& file : {files_.localRestoreSet, files_.localRestoreSize}) {
    if (!file.empty()) platform::SecureFile::remove(file);
  }
  if (screens_.restore) screens_.restore->restoreInitialise();
  if (hooks_.openLocalDatabase) hooks_.openLocalDatabase(fresh);
  return Change::DeviceChanged;
}

std::optional<std::string> DestinationDrive::chooseDestinationAtSignIn(
    const std::string& accountUser, const std::string& computerFolderName) {
  auto exists = [this](const std::string& path) { return hooks_.exists && hooks_.exists(path); };
  auto writable = [this](const std::string& path) { return hooks_.isWritable && hooks_.isWritable(path); };
  // The root path "/" has no last component, so the path itself serves as the name;
  // "/Volumes/Disk" gives "Disk".
  auto nameOf = [](const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
  };
  std::optional<std::string> chosen;
  const auto kept =
      files_.destination.empty()
          ? std::nullopt
          : platform::SecureFile::readAll(files_.destination, platform::SecureFile::kSmallFileBytes);
  if (!kept) {
    const std::string volume = getInstallationVolume();
    const std::string folder = platform::Paths::join(volume, DKLocalizedString("ApplicationName") + "Local");
    if (exists(folder) || writable(folder) || writable(volume)) chosen = volume;
  } else {
    // The path table learns the kept destination even when it is not mounted; only the choice
    // below depends on its presence.
    if (hooks_.setDestinationDrive) hooks_.setDestinationDrive(*kept);
    if (exists(*kept))
      chosen = *kept;
    else if (screens_.localBackup)
      screens_.localBackup->addLastSelectedDestinationVolumeIfEjected(nameOf(*kept));
  }
  if (!chosen) return std::nullopt;

  // A kept destination was already passed to the path table above, so only a first choice is
  // announced here.
  if (!kept && hooks_.setDestinationDrive) hooks_.setDestinationDrive(*chosen);
  writeDestination(*chosen);
  if (!files_.multiplePCState.empty() && !accountUser.empty()) {
    platform::LockedPlist::update(files_.multiplePCState, [&](platform::PlistDict& state) {
      auto entry = state.find(accountUser);
      // An entry that is missing or is not a dictionary is replaced as a whole. An existing
      // dictionary has only its LocalBackupPath changed, so the folder name and the other keys
      // survive.
      if (entry == state.end() || !entry->second.asDict()) {
        state[accountUser] = platform::PlistValue(
            platform::PlistDict{{"EnableMultipleMacBackupKey", platform::PlistValue("1")},
                                {"MultipleMacFolderName", platform::PlistValue(computerFolderName)},
                                {"LocalBackupPath", platform::PlistValue(nameOf(*chosen))}});
      } else {
        (*entry->second.asDict())["LocalBackupPath"] = platform::PlistValue(nameOf(*chosen));
      }
    });
  }
  if (screens_.localBackup) {
    screens_.localBackup->setMLocalVolume(nameOf(*chosen));
    screens_.localBackup->selectVolumeRow();
  }
  changeBackupPathLableWithPath(*chosen);
  return chosen;
}

}  // namespace velmor::app
