/*
 * Keeps to plain true or false results, and an empty path gives false in each call.
 */
#include "monitor/status/MonitorUserFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/SecureFile.h"

namespace velmor::monitor {

bool MonitorUserFiles::write(const std::string& path, std::string_view text) {
  if (path.empty()) return false;
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // The call returns true only when it made a folder, so an existing one keeps its permissions.
  // Errors here are ignored because the write below fails if the folder is unusable.
  if (!folder.empty() && std::filesystem::create_directories(folder, ignored))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  return platform::SecureFile::writeAtomically(path, text, 0600).ok();
}

bool MonitorUserFiles::remove(const std::string& path) {
  if (path.empty()) return false;
  // unlink removes a link itself.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool MonitorUserFiles::exists(const std::string& path) {
  // A link whose target is gone still counts as present.
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

}  // namespace velmor::monitor
