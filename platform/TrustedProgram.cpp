/*
 * Resolves a program's path and accepts it only if the file and every folder up to "/" pass the
 * owner and write-permission checks.
 */
#include "platform/TrustedProgram.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/Paths.h"

namespace platform {

bool TrustedProgram::isTrusted(const std::string& path, uid_t owner) {
  if (path.empty() || path.front() != '/') return false;
  char resolved[PATH_MAX];
  // Links are resolved first, so the checks apply to the real file and its real folders.
  if (!::realpath(path.c_str(), resolved)) return false;
  struct stat info {};
  if (::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (info.st_mode & S_IXUSR) == 0)
    return false;
  for (std::string folder = Paths::parent(resolved);; folder = Paths::parent(folder)) {
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // In a sticky folder, such as one with mode 1777, users cannot rename or delete entries of
    // others.
    const bool stickyRoot = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
    // Below a sticky root folder the check of the entries under it decides.
    if (!stickyRoot && (info.st_uid != owner || othersWrite)) return false;
    if (folder == "/") return true;
  }
}

}  // namespace platform
