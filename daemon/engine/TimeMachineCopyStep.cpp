#include "daemon/engine/TimeMachineCopyStep.h"

#include "common/foundation/DKUtilityFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::optional<std::string> TimeMachineCopyStep::backupFolderForItem(std::string_view item,
                                                                    std::string_view volumesRoot) {
  // A set item is an absolute path; standardizing anything else would make "~" a home.
  if (item.empty() || item.front() != '/') return std::nullopt;
  const std::string path = platform::Paths::standardize(item);
  if (!volumesRoot.empty() && platform::Paths::isInside(path, volumesRoot) && path != volumesRoot) {
    const std::string inside = platform::Paths::join(path, kBackupFolderName);
    if (DKUtility::isFileExists(inside)) return inside;
  }
  if (path.find(kBackupFolderName) == std::string::npos) return std::nullopt;
  for (std::string current = path; current != "/" && !current.empty();
       current = platform::Paths::parent(current)) {
    if (platform::Paths::lastComponent(current) == kBackupFolderName) return current;
  }
  return std::nullopt;
}

std::vector<TimeMachineCopyStep::Entry> TimeMachineCopyStep::prepareFolders(
    const std::vector<std::string>& operationSet, const std::string& copyFolder, std::string_view volumesRoot,
    const std::function<void(const std::string&)>& trace) {
  std::vector<Entry> entries;
  std::string previous = copyFolder;
  int n = 0;
  for (const std::string& item : operationSet) {
    const auto backupFolder = backupFolderForItem(item, volumesRoot);
    if (!backupFolder) continue;
    ++n;
    // Each name extends the previous one: 1, 12, 123, ... side by side in the copy folder.
    const std::string folder = previous + std::to_string(n);
    previous = folder;
    const auto status = platform::SecureFile::createFolderInFolder(
        platform::Paths::parent(folder), platform::Paths::lastComponent(folder), 0700);
    if (!status && trace) trace(platform::format("Unable to write the file:(%@)", folder));
    entries.push_back({*backupFolder, folder});
  }
  return entries;
}

}  // namespace velmor::daemon
