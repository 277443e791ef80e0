/*
 * Walks the users folder once and removes each account's schedule folder, checking the path step
 * by step; an entry that fails a check is skipped and the walk goes on.
 */
#include "daemon/legacy/LegacyProcessFiles.h"

#include <sys/stat.h>

#include <filesystem>

#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> LegacyProcessFiles::deleteProcessFilesForAllAccounts() {
  std::vector<std::string> removed;
  // Only the parent of this path is used, so "x" need not be an existing account.
  const auto anyAccount = ConfiguredPath::forKey("RootUserFolder", {"x"});
  if (!anyAccount) return removed;
  const std::string users = platform::Paths::parent(*anyAccount);
  std::error_code ec;
  // With ec, a users folder that can't be opened gives an empty walk instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(users, ec)) {
    // Each step of the path is a folder of its own, never a link to one elsewhere.
    const std::string account = entry.path().string();
    const std::string processFiles = platform::Paths::join(account, "Processfiles");
    const std::string schedule = platform::Paths::join(processFiles, "schedule");
    // lstat on the schedule path would still follow links in its parent folders, so both are
    // checked first.
    if (!isRealFolder(account) || !isRealFolder(processFiles)) continue;
    struct stat st {};
    if (::lstat(schedule.c_str(), &st) != 0) continue;
    if (platform::SecureFile::remove(schedule)) removed.push_back(schedule);
  }
  return removed;
}

}  // namespace velmor::daemon
