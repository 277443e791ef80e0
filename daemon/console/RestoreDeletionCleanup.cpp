#include "daemon/console/RestoreDeletionCleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "common/db/DataBaseController.h"
#include "common/foundation/AccountNames.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {
namespace restore_deletion_detail {

// Removes a file below the home without following a link on the way.
void removeBelowHome(const std::string& home, const std::string& path) {
  const std::filesystem::path relative =
      std::filesystem::path(path).lexically_normal().lexically_relative(std::filesystem::path(home).lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return;
  platform::UniqueFd folder = platform::SecureFile::openFolder(home);
  const std::filesystem::path parent = relative.parent_path();
  for (const auto& part : parent) {
    if (!folder.valid()) return;
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return;
    folder = platform::UniqueFd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (folder.valid()) ::unlinkat(folder.get(), relative.filename().c_str(), 0);
}

}  // namespace restore_deletion_detail

bool RestoreDeletionCleanup::removeEntriesFromDkfile_cleanupAfterRestoreDelete(const std::string& account,
                                                                               const std::string& profile) {
  if (!velmor::isValidAccountName(account)) return false;
  const auto user = host_.profileFor ? host_.profileFor(profile) : std::nullopt;
  const auto db = host_.database ? host_.database(account, profile) : nullptr;
  if (!user || !db) return false;
  const bool production = host_.typeOfUser && host_.typeOfUser(account) == 0;
  const auto path = ConfiguredPath::forKey(
      production ? "RestoreDeletedFilesProductionList" : "RestoreDeletedFilesList", {user->home, account});
  if (!path) return false;
  int error = 0;
  const auto text = platform::ProfileFiles::readText(*user, *path, &error);
  if (!text) {
    // An unreadable list stays for the application to see; a missing one is no deletion.
    if (error != ENOENT)
      velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(
          platform::format("Restore-view deletion list of user %@ not read (errno %@)", account, std::to_string(error)),
          true);
    return false;
  }
  if (production) {
    const auto value = platform::PropertyList::parse(*text);
    if (value && value->asDict()) {
      for (const auto& [computer, paths] : *value->asDict()) {
        if (!paths.asArray()) continue;
        std::vector<std::string> list;
        for (const auto& entry : *paths.asArray())
          if (const auto* one = entry.asString(); one && !one->empty()) list.push_back(*one);
        db->cleanup().removeDeletedFilesFromProductionDkfile_cleanup(std::move(list), profile, "Online", computer);
      }
    }
  } else {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      std::string line = text->substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
      start = end + 1;
    }
    db->cleanup().removeDeletedFilesFromDkfile_cleanup(std::move(lines), profile, "Online");
  }
  restore_deletion_detail::removeBelowHome(user->home, *path);
  return true;
}

}  // namespace velmor::daemon
