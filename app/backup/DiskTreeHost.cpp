/*
 * Answers a file tree's questions by joining three sources: the owner's hooks, the DKUtility
 * helpers and the resource bundle. Exclusion marks live in exclusions_, which loadExclusionLists
 * fills for the current account and setExcludedPath changes. The account name is asked from the
 * hook at each use, so a later sign-in is picked up without rebuilding the host; an unset hook
 * counts as an empty name.
 */
#include "app/backup/DiskTreeHost.h"

#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/DKUtilityVolumes.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {

namespace disktree_detail {

// The names never offered directly below a volume's top when the resource has no list.
const std::vector<std::string> kNeverOffered = {"/bin", "/boot", "/dev", "/etc",  "/lib",  "/lib64",
                                                "/lost+found", "/proc", "/root", "/run", "/sbin", "/snap",
                                                "/sys", "/tmp", "/usr", "/var"};

}  // namespace disktree_detail

FileSystemTreeController::Options DiskTreeHost::optionsFromResource(BackupSetTree tree) {
  FileSystemTreeController::Options options;
  options.tree = tree;
  options.forms.volumesRoot = platform::Paths::volumesRoot();
  const auto name = platform::Bundle::main().localizedValue("StartupVolumeName");
  // A name that is missing or is not a single path component is replaced by "Computer".
  options.forms.startupVolumeName = name && platform::Paths::isSingleComponent(*name) ? *name : "Computer";
  options.forms.homeFolder = platform::Paths::homeDirectory();
  // The resource's list replaces the built-in one entirely; the two are not merged.
  options.neverOffered =
      platform::Bundle::main().localizedStrings("TreeNeverOfferedEntries").value_or(disktree_detail::kNeverOffered);
  return options;
}

std::string DiskTreeHost::timeMachineListPath() const {
  const std::string account = hooks_.accountName ? hooks_.accountName() : std::string();
  const auto form = platform::Bundle::main().localizedValue("TimeMachineBakcupFilePath");
  // The form needs "%@" as the place for the account's name; without it every account would get
  // the same path.
  if (account.empty() || !form || form->find("%@") == std::string::npos) return {};
  const std::string path = platform::Paths::standardize(platform::format(*form, account));
  // Only an absolute path is handed out; anything else becomes empty, the same answer as for no
  // account.
  return !path.empty() && path.front() == '/' ? path : std::string();
}

void DiskTreeHost::loadExclusionLists() {
  const std::string account = hooks_.accountName ? hooks_.accountName() : std::string();
  exclusions_.load(DKLocalizedPath("AppDefaultSettings"), account);
}

bool DiskTreeHost::setExcludedPath(const std::string& realPath, bool excluded) {
  const std::string account = hooks_.accountName ? hooks_.accountName() : std::string();
  // The hook runs only after the change was accepted, so the owner never hears of an exclusion
  // that failed.
  if (!exclusions_.setExcluded(DKLocalizedPath("AppDefaultSettings"), account, realPath, excluded,
                               DKUtility::getUserProfileSpecificDefaultExclude())) {
    return false;
  }
  if (hooks_.exclusionChanged) hooks_.exclusionChanged(realPath, excluded);
  return true;
}

bool DiskTreeHost::checkDedupStatusFromPlist() const { return DKUtility::checkDedupStatusFromPlist(); }

bool DiskTreeHost::isNetworkDrive(const std::string& path) const { return DKUtility::IsNetworkDrive(path); }

void DiskTreeHost::updateListOfNetworkDevices() { DKUtility::updateListOfNetworkDevices(); }

// Network file systems and the USB bus only: disks of any other bus (NVMe, virtual ones) stay offered.
bool DiskTreeHost::networkOrUSB(const std::string& path) {
  // Uses no member state, which lets networkOrUSBTest hand this function out as a plain pointer
  // that does not depend on the host's lifetime.
  return DKUtility::isNetworkVolume(path) || DKUtility::isConnectedViaUSB(path);
}

std::vector<std::string> DiskTreeHost::mountedVolumePaths() const { return DKUtility::listMountedVolumesPaths(); }

bool DiskTreeHost::showHiddenFiles() const { return DKUtility::ShowHiddenFilesKey(); }

}  // namespace velmor::app
