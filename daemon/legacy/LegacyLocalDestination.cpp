/*
 * Finds the folder a local backup writes to by reading the drive from the profile's file, matching
 * it to a mounted volume and adding the account's folder. forJob is one look at the mounts, so
 * stillMounted asks again later with the volume it returned. fatSkipLine only words the message;
 * comparing sizes with the limit is left to the caller.
 */
#include "daemon/legacy/LegacyLocalDestination.h"

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/legacy/ZTSLocalOperationController.h"
#include "platform/Paths.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

std::optional<LegacyLocalDestination::Destination> LegacyLocalDestination::forJob(const OperationProfile& profile,
                                                                                 const std::string& account,
                                                                                 const std::string& remoteFolder,
                                                                                 std::string* why) {
  const auto file = ConfiguredPath::forKey("DestinationDrivePath", {profile.home, account});
  std::optional<std::string> drive = file ? ProfileFileReader::readText(profile, *file) : std::nullopt;
  if (!drive) {
    if (why) *why = "the destination drive file does not read";
    return std::nullopt;
  }
  while (!drive->empty() && (drive->back() == '\n' || drive->back() == '\r')) drive->pop_back();
  // The file is the account's known destination itself: what it names must be mounted now.
  const platform::VolumeMonitor volumes;
  const auto volume = ZTSLocalOperationController::volumeForDrive(*drive, volumes, std::nullopt, why);
  if (!volume) return std::nullopt;
  Destination d;
  d.volume = *volume;
  // A remote folder of "/" is passed as empty, so it adds no folder of its own to the path.
  d.path = platform::Paths::standardize(
      ZTSLocalOperationController::destinationPath(*volume, account, remoteFolder == "/" ? "" : remoteFolder));
  d.isFat = volumes.isFATFileSystem(*volume);
  return d;
}

// Makes a new monitor for each call rather than keeping the one forJob used.
bool LegacyLocalDestination::stillMounted(const std::string& volume) {
  return platform::VolumeMonitor().isMountPoint(volume);
}

std::string LegacyLocalDestination::fatSkipLine(const std::string& file, std::uint64_t size, bool inFolder) {
  // The two forms differ in spacing and comma: for "/a" they start "File: /a File size: " in a
  // folder and "File:/a, File size: " when selected.
  const std::string sizeText = DKUtility::formatedFileSizeAsString(size);
  return "[Skipped]: " + (inFolder ? "File: " + file + " File size: " : "File:" + file + ", File size: ") + sizeText +
         " Description: The destination drive is of FAT32 format and it can store files only less than 4 GB in size]";
}

}  // namespace velmor::daemon
