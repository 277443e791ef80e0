/*
 * Keeps the screen state's list of volumes and its chosen destination in step with mounts,
 * unmounts and choices made in the pop-up, the volume window or the web console. mLocalVolume is
 * the destination, while menuVolumes and volumeRows list what is offered and mLastUnmountedDevice
 * names an ejected volume that stays listed. A choice is first put into the state, then announced
 * through the host, and for the pop-up and the window also sent to the daemon to be stored.
 * fetchVolumeName later reads it back from that account entry. Names from outside pass
 * isVolumeName before they are stored as a destination or returned.
 */
#include "app/backup/LocalBackupDestinations.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/foundation/AccountNames.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/db/LocalDBPathsFile.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace {

// A missing key and a value that is not a string both read as empty, so a caller that must tell
// them apart checks the key itself, as fetchVolumeName does.
std::string stringIn(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end()) return {};
  const std::string* text = it->second.asString();
  return text ? *text : std::string();
}

// Makes the folder and its missing parents, each new one 0700 (the person's own).
bool makeOwnFolders(const std::string& folder) {
  // Ends the recursion: each call goes one parent up until a folder exists or the path runs out.
  if (folder.empty() || folder == "/") return true;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (!makeOwnFolders(platform::Paths::parent(folder))) return false;
  // EEXIST counts as success because another process may create the folder between the stat and
  // the mkdir.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// The cast to unsigned char matters: iscntrl is undefined for negative values, which the bytes of
// a UTF-8 name can be where char is signed.
bool LocalBackupDestinations::isVolumeName(const std::string& name) {
  return platform::Paths::isSingleComponent(name) &&
         std::none_of(name.begin(), name.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
}

bool LocalBackupDestinations::hasRow(const std::string& name) const {
  return std::find(state_.volumeRows.begin(), state_.volumeRows.end(), name) != state_.volumeRows.end();
}

// The item is added only when missing, but the row is added unconditionally, so callers check
// hasRow first to avoid a double row.
void LocalBackupDestinations::addItemAndRow(const std::string& name) {
  auto& items = state_.menuVolumes;
  if (std::find(items.begin(), items.end(), name) == items.end()) items.push_back(name);
  state_.volumeRows.push_back(name);
}

void LocalBackupDestinations::removeItemAndRow(const std::string& name) {
  auto& items = state_.menuVolumes;
  items.erase(std::remove(items.begin(), items.end(), name), items.end());
  auto& rows = state_.volumeRows;
  rows.erase(std::remove(rows.begin(), rows.end(), name), rows.end());
}

// Both lists are replaced in the same order, so an ejected volume kept from before drops out until
// addLastSelectedDestinationVolumeIfEjected puts it back. The lists are set before the file is
// written, so a failed write leaves a trace line and a usable menu.
void LocalBackupDestinations::addVolumesToPopupButton() {
  platform::PlistDict permissions;
  std::vector<std::string> names;
  for (const std::string& name : host_.mountedVolumeNames()) {
    if (!isVolumeName(name)) continue;
    permissions[name] = platform::PlistValue(std::string(host_.readableAndWritable(host_.volumePath(name)) ? "1" : "0"));
    names.push_back(name);
  }
  state_.menuVolumes = names;
  state_.volumeRows = std::move(names);
  const std::string file = path(kDrivePermissionsId);
  if (!file.empty() &&
      !platform::SecureFile::writeAtomically(file, platform::PropertyList::toXml(platform::PlistValue(permissions)), 0600))
    host_.trace("Could not write the drive permissions");
}

void LocalBackupDestinations::volumeDidMount(const std::string& volumePath) {
  const std::string name = platform::Paths::lastComponent(volumePath);
  if (!isVolumeName(name)) return;
  const std::string file = path(kDrivePermissionsId);
  // Replaces this volume's key and keeps the others. If the file can't be read, nothing is written
  // here; addVolumesToPopupButton is what builds it from nothing.
  if (auto permissions = file.empty() ? std::nullopt : platform::PropertyList::readDictionary(file)) {
    (*permissions)[name] = platform::PlistValue(host_.readableAndWritable(host_.volumePath(name)));
    platform::SecureFile::writeAtomically(file, platform::PropertyList::toXml(platform::PlistValue(*permissions)), 0600);
  }
  state_.latestDrive = name;
  if (!hasRow(name)) addItemAndRow(name);
  // The ejected volume is back, so it is no longer a leftover: otherwise
  // removeLastSeletedVolumeFromMenu would take a mounted volume off the lists.
  if (state_.mLastUnmountedDevice == name) state_.mLastUnmountedDevice.clear();
}

void LocalBackupDestinations::volumeDidUnmount(const std::string& volumePath) {
  const std::string name = platform::Paths::lastComponent(volumePath);
  // With no destination chosen mLocalVolume is empty, and the second test keeps an empty name from
  // matching it.
  if (name == state_.mLocalVolume && !name.empty()) {
    // The chosen destination went: it stays offered, and what runs on it stops.
    if (host_.isRestoreRunning()) host_.setDiskEjectedWhileBackup(true);
    if (host_.isZTSUser()) {
      if (host_.reIndexInProgress()) host_.stopReIndexing();
      host_.cancelSearch();
    }
    state_.mLastUnmountedDevice = name;
    return;
  }
  state_.mLastUnmountedDevice.clear();
  auto& rows = state_.volumeRows;
  if (auto row = std::find(rows.begin(), rows.end(), name); row != rows.end()) rows.erase(row);
  auto& items = state_.menuVolumes;
  items.erase(std::remove(items.begin(), items.end(), name), items.end());
  // The item that went may have been the one showing in the pop-up, so the selection returns to
  // the destination.
  state_.selectedMenuVolume = state_.mLocalVolume;
  host_.postDestinationDriveSelected(volumePath);
}

// Passes no path, unlike volumeDidUnmount, which posts the path of the volume that went.
void LocalBackupDestinations::clickedDestMenu() { host_.postDestinationDriveSelected(std::nullopt); }

// The state is set before the other two calls because rememberDestination takes the name from
// mLocalVolume, not from a parameter.
void LocalBackupDestinations::chooseMenuVolume(const std::string& name) {
  state_.mLocalVolume = name;
  state_.selectedMenuVolume = name;
  clickedDestMenu();
  // Backup Now starts from the remembered destination: the pop-up's choice is remembered as the volume
  // window's is, so an older choice never takes the backup elsewhere.
  rememberDestination();
}

void LocalBackupDestinations::rememberDestination() {
  // The choice is remembered for accounts that keep a computer folder of their own. The file is root's:
  // the daemon stores it in the account's entry.
  const std::string account = host_.accountUserName();
  const std::string stateFile = path(kMultiplePCStateFileId);
  if (stateFile.empty() || account.empty() || !isSinglePathComponent(state_.mLocalVolume)) return;
  const auto all = platform::LockedPlist::read(stateFile);
  // Without a readable file the iterator is only a placeholder; the test of all comes first below,
  // so it is never compared or dereferenced.
  const auto entry = all ? all->find(account) : platform::PlistDict::const_iterator{};
  if (!all || entry == all->end() || !entry->second.asDict() || !entry->second.asDict()->count("MultipleMacFolderName"))
    return;
  host_.sendData(AccountSettingChange::computerFolder(host_.consoleUserName(), account,
                                                      {{"LocalBackupPath", platform::PlistValue(state_.mLocalVolume)}})
                     .message(),
                 0);
}

// A volume that still has a row simply becomes the destination. Otherwise it is listed as ejected
// and shown in the pop-up, and mLocalVolume stays as it was. For example, with rows A and B, the
// name B sets mLocalVolume to B, while C is added as a third row and noted in
// mLastUnmountedDevice.
void LocalBackupDestinations::addLastSelectedDestinationVolumeIfEjected(const std::optional<std::string>& name) {
  if (!name) return;
  if (!isVolumeName(*name)) {
    host_.trace("Ignoring an ejected destination that is not a volume name");
    return;
  }
  if (hasRow(*name)) {
    state_.mLocalVolume = *name;
    return;
  }
  state_.mLastUnmountedDevice = *name;
  addItemAndRow(*name);
  state_.selectedMenuVolume = *name;
}

void LocalBackupDestinations::removeLastSeletedVolumeFromMenu() {
  if (state_.mLastUnmountedDevice.empty()) return;
  removeItemAndRow(state_.mLastUnmountedDevice);
  state_.mLastUnmountedDevice.clear();
}

// The selection is an index into volumeRows, so it has to be worked out again after the rows or
// the destination change; a destination without a row selects nothing.
void LocalBackupDestinations::selectVolumeRow() {
  const auto& rows = state_.volumeRows;
  auto row = std::find(rows.begin(), rows.end(), state_.mLocalVolume);
  state_.selectedVolumeRow =
      row == rows.end() ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(row - rows.begin()));
}

void LocalBackupDestinations::selectVolume(std::optional<std::size_t> row) {
  // An index past the end, such as one taken before the rows shrank, is ignored like no selection.
  if (!row || *row >= state_.volumeRows.size()) return;
  state_.mLocalVolume = state_.volumeRows[*row];
  state_.selectedVolumeRow = row;
  state_.selectedMenuVolume = state_.mLocalVolume;
  state_.destinationPathText = state_.mLocalVolume;
  clickedDestMenu();

  rememberDestination();

  // The device list needs the id and server root from the device info file; without that file the
  // choice still stands, but neither the list nor the restore nickname is refreshed.
  const std::string infoFile = path(kDeviceInfoId);
  if (auto info = infoFile.empty() ? std::nullopt : platform::PropertyList::readDictionary(infoFile)) {
    createDBPathsXML(stringIn(*info, "device_id"), stringIn(*info, "server_root"));
    host_.refreshRestoreNickName();
  }
}

// A name that fails the check is handled as an empty one: the destination is cleared and the
// change is still posted. The choice is not sent to the daemon from here.
void LocalBackupDestinations::setLocalBackupUI(const std::string& name) {
  std::string volume = name;
  if (!volume.empty() && !isVolumeName(volume)) {
    host_.trace("Ignoring a local backup destination that is not a volume name");
    volume.clear();
  }
  state_.destinationPathText = volume;
  state_.mLocalVolume = volume;
  selectVolumeRow();
  clickedDestMenu();
}

// Also clears the selected row, whatever the result. The two empty results differ for backupNow:
// nullopt keeps the tab's current destination, while an empty string replaces it and leads to the
// panel asking for a drive. A stored "../x" gives the empty string.
std::optional<std::string> LocalBackupDestinations::fetchVolumeName() {
  state_.selectedVolumeRow.reset();
  const std::string file = path(kMultiplePCStateFileId);
  const auto all = file.empty() ? std::nullopt : platform::LockedPlist::read(file);
  if (!all) return std::nullopt;
  auto entry = all->find(host_.accountUserName());
  if (entry == all->end() || !entry->second.asDict()) return std::nullopt;
  const platform::PlistDict& details = *entry->second.asDict();
  if (!details.count("LocalBackupPath")) return std::nullopt;
  const std::string name = stringIn(details, "LocalBackupPath");
  // The name comes from a file other programs write: it must stay one volume below the volumes root.
  if (!name.empty() && !isVolumeName(name)) {
    host_.trace("Ignoring a local backup destination that is not a volume name");
    return std::string();
  }
  return name;
}

bool LocalBackupDestinations::createDBPathsXML(const std::string& deviceId, const std::string& serverRoot) {
  host_.trace("start create dbpaths.xml");
  // Device ids carry four characters on each side of the identifier; a shorter one names no device.
  if (deviceId.size() <= 8) {
    host_.trace("No dbpaths.xml for a device id of 8 characters or fewer");
    return false;
  }
  const std::string folder = platform::Paths::parent(path(kLDBLocalFolderId));
  if (folder.empty()) return false;
  const std::string file = platform::Paths::join(folder, "dbpaths.xml");
  LocalDBPathsFile::Entry entry;
  entry.serverRoot = serverRoot;
  // Drops four characters from each end: a 13-character "abcd12345wxyz" gives "12345". The length
  // check above keeps the count from wrapping below zero and the result from being empty.
  entry.deviceId = deviceId.substr(4, deviceId.size() - 8);
  // With server root "r1" and account "ann" the path is "/LDBNEW/r1/ann.dkenc".
  entry.dbPath = platform::Paths::standardize(
      platform::format("/LDBNEW/%@/%@.dkenc", serverRoot, host_.accountUserName()));
  const std::string mpc = host_.mpcName();
  // The nickname is the computer folder's name without its first character; substr(1) on an empty
  // string would throw, hence the test.
  entry.nickName = mpc.empty() ? std::string() : mpc.substr(1);
  auto entries = LocalDBPathsFile::withEntry(LocalDBPathsFile::read(file).value_or(std::vector<LocalDBPathsFile::Entry>{}),
                                             entry);
  // Runs over the entries read from the file as well as the new one, so older paths change too:
  // "ann_Dedup.dkenc" becomes "ann.dkenc". The 12 is the length of the text searched for.
  for (auto& each : entries) {
    for (std::size_t at = each.dbPath.find("_Dedup.dkenc"); at != std::string::npos;
         at = each.dbPath.find("_Dedup.dkenc", at))
      each.dbPath.replace(at, 12, ".dkenc");
  }
  host_.trace(platform::format("======databasePathInfo 2 %lld entries", static_cast<long long>(entries.size())));
  // The folders come first, as the file is written inside them; if they can't be made, the write
  // is not tried.
  if (!makeOwnFolders(folder) || !LocalDBPathsFile::write(file, entries)) {
    host_.trace("Could not write dbpaths.xml");
    return false;
  }
  return true;
}

}  // namespace velmor::app
