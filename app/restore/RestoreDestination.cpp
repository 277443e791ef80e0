/*
 * Decides which folder restores go to and remembers it between runs. setRestoreDestinationUI reads
 * the stored path, has isAcceptable judge it and falls back to the default location; chooseFolder
 * replaces the folder at the person's wish. Both keep the result in destination_, and
 * writeRestorePath puts it on disk. Failures to make a folder or to store the path are only
 * logged, so destination_ may name a folder that does not exist.
 */
#include "app/restore/RestoreDestination.h"

#include <filesystem>

#include "common/apphelpers/DKLogger.h"
#include "common/foundation/DKUtilityFiles.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

void makeFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) DKLogger::logAppInterfaceTrace("Could not create the restore destination " + path);
}

}  // namespace

bool RestoreDestination::isAcceptable(const std::string& path) const {
  if (path.empty() || path.front() != '/' || platform::Paths::hasDotDotComponent(path)) return false;
  // The text must already be in its standard form: it is refused rather than corrected, so the
  // path checked is exactly the path used.
  if (platform::Paths::standardize(path) != path) return false;
  if (!places_.homeFolder.empty() && platform::Paths::isInside(path, places_.homeFolder)) return true;
  if (places_.volumesRoot.empty() || !places_.mountedVolumes) return false;
  for (const auto& mountPoint : places_.mountedVolumes()) {
    // With "/Volumes/Disk" mounted, "/Volumes/Disk/Restores" passes, while a folder of a volume
    // that is not mounted fails. The root itself does not count as a mount point, or it would
    // admit every path below it.
    if (mountPoint != places_.volumesRoot && platform::Paths::isInside(mountPoint, places_.volumesRoot) &&
        platform::Paths::isInside(path, mountPoint)) {
      return true;
    }
  }
  return false;
}

bool RestoreDestination::writeRestorePath(const std::string& path) const {
  // The account's console folder may not be there yet: it is made the user's alone.
  const std::filesystem::path folder = std::filesystem::path(places_.restorePathFile).parent_path();
  std::error_code ignored;
  // create_directories answers true only when it made something, so the permissions of a folder
  // that was already there are left alone.
  if (!folder.empty() && std::filesystem::create_directories(folder, ignored))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  const auto status = platform::SecureFile::writeAtomically(places_.restorePathFile, path, 0600);
  if (!status) DKLogger::logAppInterfaceTrace("Could not store the restore destination");
  return static_cast<bool>(status);
}

const std::string& RestoreDestination::setRestoreDestinationUI() {
  const auto stored =
      platform::SecureFile::readAll(places_.restorePathFile, platform::SecureFile::kSmallFileBytes);
  if (stored && !stored->empty()) {
    if (isAcceptable(*stored)) {
      destination_ = *stored;
      makeFolder(destination_);
      return destination_;
    }
    DKLogger::logAppInterfaceTrace("The stored restore destination is not used: it lies outside the home folder "
                                   "and the mounted volumes");
  }
  destination_ = places_.defaultLocation;
  makeFolder(destination_);
  std::error_code error;
  // The default is stored only when no file is there. A refused path therefore stays on disk and
  // counts again once its volume is mounted. symlink_status does not follow links, so even a
  // dangling link counts as present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(places_.restorePathFile, error))) {
    writeRestorePath(destination_);
  }
  return destination_;
}

RestoreDestination::Choice RestoreDestination::chooseFolder(const std::string& folder, Chooser chooser) {
  // A refusal leaves the earlier destination in force.
  if (folder.empty() || !DKUtility::isWritableFileAtPath(folder)) return Choice::NotWritable;
  destination_ = folder;
  if (chooser == Chooser::Panel) writeRestorePath(folder);
  return Choice::Taken;
}

}  // namespace velmor::app
