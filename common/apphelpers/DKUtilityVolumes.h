// The application's file, volume and device operations. Most are the daemon's and are named here with
// using-declarations; the rest answer what only the application asks: the kind of a volume's connection,
// the default exclusions of a profile, the sidebar bookmark of the sync folder. Nothing reports an error:
// a missing or unreadable item counts as absent. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor::app::DKUtility {

using velmor::DKUtility::calculateSizeOfFile;
using velmor::DKUtility::calculateTotalSizeInArray;
using velmor::DKUtility::dataWithContentsOfFile;
using velmor::DKUtility::fastFolderSizeAtFSRef;
using velmor::DKUtility::getFolderSize;
using velmor::DKUtility::hasReadPermissionForFile;
using velmor::DKUtility::isDirectory;
using velmor::DKUtility::isEmptyFolder;
using velmor::DKUtility::isFATFileSystem;
using velmor::DKUtility::isFileExists;
using velmor::DKUtility::isFileExistsForAutoSync;
using velmor::DKUtility::IsNetworkDrive;
using velmor::DKUtility::isMacDirectory;
using velmor::DKUtility::isTimeMachineFolderPresent;
using velmor::DKUtility::isTimeMachineFolderPresentLocallyAndInBackupSet;
using velmor::DKUtility::isVolume;
using velmor::DKUtility::isWritableFileAtPath;
using velmor::DKUtility::listMountedVolumesPaths;
using velmor::DKUtility::listOfNetworkDevices;
using velmor::DKUtility::removeFile;
using velmor::DKUtility::removeFolder;
using velmor::DKUtility::shouldExcludeHiddenFile;
using velmor::DKUtility::shouldExcludeUserFile;
using velmor::DKUtility::timeMachineFolders;
using velmor::DKUtility::totalSizeOfDefaultExclusionForUser;
using velmor::DKUtility::totalSizeOfUserExclusionForUser;
using velmor::DKUtility::AnyNetworkDevices;

// True for a path that is not a folder; for a folder, whether its tree (links not followed) holds an item
// that is no folder and whose path below the folder does not contain ".DS_Store".
bool doesContainsFile(const std::string& path);
// The volume holding the path is a network file system.
bool isNetworkVolume(std::string_view path);
// The device of the volume holding the path is on the USB bus.
bool isConnectedViaUSB(std::string_view path);
// A network share, or a device on a bus it is plugged into (USB, FireWire, Secure Digital); false for an
// internal disk whatever its bus, and when no volume holds the path.
bool isConnectedViaNetworkOrUSB(std::string_view path);
// The mount points of the mounted volumes below the volumes root that are not network volumes.
std::vector<std::string> getListOfVolume();
// The default exclusions of the user's profile: its cache and trash folders, then the machine's cache and
// log folders.
std::vector<std::string> getUserProfileSpecificDefaultExclude();
// The process user's folder of per-user settings, "/" at the end.
std::string userPreferencePath();
// The device list as common builds it (network shares, then removable volumes); the first call of either in
// the process also writes the device report to the app-interface trace.
void updateListOfNetworkDevices();
void getUsbDeviceList();
// "Disk: <name>\n- Protocol: <bus>\n- Removable: 0|1\n- Ejectable: 0|1\n- Internal: 0|1\n\n" for every mounted
// volume whose bus is known. Name and bus are percent-encoded: a volume name cannot add a line to the trace.
std::string deviceReport();
// The mount points of the local volumes below the volumes root (network shares left out).
std::vector<std::string> getLocalDrive();
// The mount points of the start-up disk's partitions: every volume of a device ("/dev/...") that is neither
// removable (mounted below the volumes root counts as removable) nor hot-plugged, "/" first.
std::vector<std::string> systemDiskPartitions();
// Writes systemDiskPartitions() as a property list to the file of the resource key
// "systemDiskPartitionDetails" (the user's own file, written atomically); the daemon's periodic cleanup reads
// it. False (with a trace line) when it cannot be written.
bool writeAppleFileSystemPartionDetails();

// The home folder of the user; nullopt for an unknown user or an empty home.
std::optional<std::string> getConsoleUserPathForUser(std::string_view user);
// Removes the sync folder's entry ("VelmorSync") from the desktop's bookmarks file of the process user.
// False when the file could not be rewritten (a missing file has nothing to remove: true).
bool removeFolderFromSideBar();
// The same on a given bookmarks file.
bool removeFolderFromSideBar(const std::string& bookmarksFile);
// Linux file managers share no store of custom folder icons: nothing is set.
inline bool setIcon(std::string_view, std::string_view /*forDirectory*/) { return false; }

}  // namespace velmor::app::DKUtility
