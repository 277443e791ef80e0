#include "daemon/engine/RestoredTreePermissions.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/AsUser.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace restored_tree_detail {

constexpr int kRsyncServerType = 3;
constexpr int kOpenFolders = 16;
constexpr int kWalkFlags = FTW_PHYS | FTW_MOUNT | FTW_CHDIR;

// The walk runs alone in its child process, so these need no lock.
int firstError = 0;

void note(int error) {
  if (firstError == 0) firstError = error;
}

int walkTree(const char* top);

// One entry of the walk. With FTW_CHDIR the working folder is the entry's parent, so the entry is named by
// its last component and the path's length never matters. Links (FTW_SL, FTW_SLN) and entries nftw could
// not examine (FTW_NS) are left alone, as are FIFOs, sockets and devices.
int visit(const char* path, const struct stat* st, int type, struct FTW* where) {
  if (type != FTW_F && type != FTW_D && type != FTW_DNR) return 0;
  const bool folder = type != FTW_F;
  if (!folder && !S_ISREG(st->st_mode)) return 0;
  const char* name = path + where->base;
  const mode_t mode = st->st_mode & 07777;
  const mode_t wanted = mode | S_IRUSR | S_IWUSR | (folder ? S_IXUSR : 0);
  if (wanted == mode) return 0;
  if (::fchmodat(AT_FDCWD, name, wanted, 0) != 0) {
    note(errno);
    return 0;
  }
  // A folder its owner could not read is walked now that it can be (the working folder comes back after).
  // Only after this change: one that stays unreadable for another reason is not walked again and again.
  if (type == FTW_DNR) walkTree(name);
  return 0;
}

int walkTree(const char* top) {
  if (::nftw(top, visit, kOpenFolders, kWalkFlags) != 0) note(errno != 0 ? errno : EIO);
  return firstError;
}

}  // namespace restored_tree_detail

std::string RestoredTreePermissions::restoredTopFolder(std::string_view destination, std::string_view mpcName,
                                                       std::string_view userName) {
  return platform::Paths::standardize(
      platform::Paths::join(destination, mpcName.empty() ? userName : mpcName));
}

bool RestoredTreePermissions::isProtectedProfileFolder(std::string_view folder,
                                                       const OperationProfile& profile) {
  const std::string standardized = platform::Paths::standardize(folder);
  for (const char* name : {"Desktop", "Documents", "Pictures", "Music", "Library"}) {
    if (standardized == platform::Paths::join(profile.home, name)) return true;
  }
  return false;
}

RestoredTreePermissions::Result RestoredTreePermissions::changePermissionForRestoreLocationRecursively(
    const OperationProfile& profile, std::string_view destination, std::string_view mpcName,
    std::string_view userName, std::int32_t serverType) {
  Result result;
  if (destination.empty() || destination.front() != '/' || destination.find('\0') != std::string_view::npos)
    return {false, EINVAL};
  const std::string top = restoredTopFolder(destination, mpcName, userName);
  const std::string compared =
      serverType == restored_tree_detail::kRsyncServerType ? top : platform::Paths::standardize(destination);
  if (isProtectedProfileFolder(compared, profile)) return result;

  const auto run = platform::AsUser::run(profile.name, [&top] {
    restored_tree_detail::firstError = 0;
    return restored_tree_detail::walkTree(top.c_str());
  });
  if (run.error) return {false, run.error.value()};
  result.walked = true;
  result.error = run.status;
  return result;
}

RestoredTreePermissions::Result RestoredTreePermissions::changePermissionForFolderRecursively(
    const OperationProfile& profile, std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos) return {false, EINVAL};
  const std::string top = platform::Paths::standardize(folder);
  if (isProtectedProfileFolder(top, profile)) return {};
  const auto run = platform::AsUser::run(profile.name, [&top] {
    restored_tree_detail::firstError = 0;
    return restored_tree_detail::walkTree(top.c_str());
  });
  if (run.error) return {false, run.error.value()};
  return {true, run.status};
}

}  // namespace velmor::daemon
