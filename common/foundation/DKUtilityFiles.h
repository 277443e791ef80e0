// File, volume and device operations: existence and kind tests, removal, the mounted volumes and the tests
// on them, the process-wide list of network and removable devices, and folder and volume sizes. Nothing
// here reports an error: a missing or unreadable item counts as absent or as size 0. Safe from any thread;
// the device list is rebuilt and read under one lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"
#include "platform/VolumeMonitor.h"

namespace velmor::DKUtility {

// --- File tests and removal ---

// Something exists at the path (a final link is followed).
bool isFileExists(std::string_view path);
// Something exists there and it is a folder (a final link is followed).
bool isDirectory(std::string_view path);
// Something exists there and is not a folder (Linux has no package folders).
bool isMacDirectory(std::string_view path);
// The process may both write and read the item.
bool isWritableFileAtPath(std::string_view path);
// The folder has no entries or cannot be listed.
bool isEmptyFolder(std::string_view path);
// No existing folder on the way to the path, nor the item itself, is unreadable.
bool hasReadPermissionForFile(std::string_view path);
// False only when nothing exists at the path (or it is no valid path); true for every other outcome,
// permission errors included.
bool isFileExistsForAutoSync(std::string_view path);
// Removes the item or whole folder tree, never following a link; failures are ignored.
void removeFile(std::string_view path);
// As removeFile, but "." and ".." are never removed.
void removeFolder(std::string_view path);
// Drops, in place, every path containing ";", "=", ".." or "./"; the rest keep their order.
void filterUndeletableFiles(std::vector<std::string>& paths);

// --- Volumes and devices ---

// "/" for the start-up volume, then the mount point of every volume mounted now below the volumes root.
std::vector<std::string> listMountedVolumesPaths();
// A volume is mounted exactly at the path.
bool isVolume(std::string_view path);
// The file system holding the path is a FAT one; false when it cannot be examined.
bool isFATFileSystem(std::string_view path);
// Linux has no such backup folders: none found, never present.
inline std::vector<std::string> timeMachineFolders() { return {}; }
inline bool isTimeMachineFolderPresent() { return false; }
inline bool isTimeMachineFolderPresentLocallyAndInBackupSet(const std::vector<std::string>&) { return false; }

// Empties the device list, then adds the network shares and the removable volumes.
void updateListOfNetworkDevices();
// Adds the mount point of every mounted network share, followed by "/".
void listOfNetworkDevices();
// Adds the mount point of every removable volume (USB, FireWire, SD card, or an external SATA disk).
void getUsbDeviceList();
// The path is an entry of the device list or lies below one, by whole components; false before the list
// is built.
bool IsNetworkDrive(std::string_view path);
// The device list holds an entry; false before it is built.
bool AnyNetworkDevices();
// Runs the program of an argument vector (its first item is the program's path) and answers its standard
// output; empty when the vector is empty or the program cannot be started.
std::string executCommand(const std::vector<std::string>& command);
inline bool isWifiDiskForUser(std::string_view) { return false; }
inline bool isVelmorWifiDiskForProfile(std::string_view) { return false; }
inline void writeAppleFileSystemPartionDetails() {}

// --- Sizes (bytes) ---

// Total size of every file below the folder; links are counted as themselves, never followed.
std::uint64_t fastFolderSizeAtFSRef(std::string_view folder);
// For "/" or a mounted volume, its used space; else the folder tree's size; nullopt when nothing exists.
std::optional<std::uint64_t> getFolderSize(std::string_view path);
// Folders count getFolderSize, files their size after links are resolved, missing paths 0.
std::uint64_t calculateTotalSizeInArray(const std::vector<std::string>& paths);
// A folder's files summed, pausing 10 ms after each item; "/" or a volume: its used space; a file: its size.
std::uint64_t calculateSizeOfFile(std::string_view path);
// The size as text (formatedFileSizeAsString), leaving out what the exclusion dictionary excludes for the
// user; for "/" the used space less the user's default and own exclusions.
std::string calculateSizeOfFile(std::string_view path, std::string_view forUser,
                                const platform::PlistDict& withExcludedDictionary);
// Total size of the user's "Default Exclusion" / "User specified Exclusion" paths marked YES.
std::uint64_t totalSizeOfDefaultExclusionForUser(std::string_view user, const platform::PlistDict& excluded);
std::uint64_t totalSizeOfUserExclusionForUser(std::string_view user, const platform::PlistDict& excluded);
// The path is, or lies inside, a "User specified Exclusion" path marked YES (whole components).
bool shouldExcludeUserFile(std::string_view path, const platform::PlistDict& userDictionary);
// "enableExcludeHiddenFilesKey" is YES and the path lies inside a hidden item (contains "/.").
bool shouldExcludeHiddenFile(std::string_view path, const platform::PlistDict& exclusionDictionary);

// The volume monitor every operation here asks; tests install one over a mount-table fixture (nullptr
// restores the system's).
std::shared_ptr<const platform::VolumeMonitor> volumeMonitor();
void setVolumeMonitorOptionsForTesting(std::optional<platform::VolumeMonitorOptions> options);
// Empties and forgets the device list (tests only).
void resetDeviceListForTesting();

}  // namespace velmor::DKUtility
