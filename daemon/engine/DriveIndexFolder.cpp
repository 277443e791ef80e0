#include "daemon/engine/DriveIndexFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "common/foundation/AccountNames.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace drive_index_detail {

// Whether the user whose identity the thread holds may write into the open folder. The kernel's own check
// with the thread's file identity; where that call is missing, the folder's mode bits for the user.
bool userMayWriteIn(int folder, const platform::FileIdentity::User& user) {
  if (::syscall(SYS_faccessat2, folder, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  if (errno != ENOSYS) return false;
  struct stat st {};
  if (::fstat(folder, &st) != 0) return false;
  const mode_t both = st.st_uid == user.uid ? (S_IWUSR | S_IXUSR)
                      : st.st_gid == user.gid || std::find(user.groups.begin(), user.groups.end(),
                                                           st.st_gid) != user.groups.end()
                          ? (S_IWGRP | S_IXGRP)
                          : (S_IWOTH | S_IXOTH);
  return (st.st_mode & both) == both;
}

// Goes down the components of rest from the open folder current, each opened from the one before by step;
// false, with why, at a component that is not one plain name or that step gives no folder for.
bool walk(platform::UniqueFd& current, std::string_view rest, std::string& why,
          const std::function<platform::UniqueFd(int parent, const std::string& name, std::string& why)>& step) {
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;
    if (!velmor::isSinglePathComponent(name)) {
      why = "the index folder's path is not plain";
      return false;
    }
    platform::UniqueFd next = step(current.get(), name, why);
    if (!next) return false;
    current = std::move(next);
  }
  return true;
}

}  // namespace drive_index_detail

std::optional<DriveIndexFolder> DriveIndexFolder::hold(platform::UniqueFd folder, std::string where,
                                                       std::string& why) {
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "the index folder cannot be identified";
    return std::nullopt;
  }
  return DriveIndexFolder(std::move(folder), std::move(where), Identity{st.st_dev, st.st_ino});
}

std::optional<DriveIndexFolder> DriveIndexFolder::open(const platform::FileIdentity::User& user,
                                                       const std::string& destination,
                                                       const std::string& folder, std::string_view database,
                                                       std::string& why, Access access) {
  const std::string top = platform::Paths::standardize(destination);
  const std::string inner = platform::Paths::standardize(folder);
  if (top.empty() || top.front() != '/' || inner == top || !platform::Paths::isInside(inner, top) ||
      !velmor::isSinglePathComponent(database)) {
    why = "the index is not a file of a folder inside the destination";
    return std::nullopt;
  }
  const platform::FileIdentity as(user);
  if (!as.ok()) {
    why = "the user's file identity cannot be taken";
    return std::nullopt;
  }
  // The destination as the user reaches it: any link on its own path leads only where the user may go.
  platform::UniqueFd current(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) {
    why = "the user cannot reach the destination";
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(inner).substr(top == "/" ? 1 : top.size() + 1);
  if (!drive_index_detail::walk(current, rest, why, [](int parent, const std::string& name, std::string& whyNot) {
        platform::UniqueFd next(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) whyNot = "the index folder is missing, a link or out of the user's reach";
        return next;
      }))
    return std::nullopt;
  // The journal is made beside the database: the folder as well as the file must be the user's to write.
  const bool change = access == Access::change;
  if (change && !drive_index_detail::userMayWriteIn(current.get(), user)) {
    why = "the user may not write the index folder";
    return std::nullopt;
  }
  const std::string name(database);
  const platform::UniqueFd file(
      ::openat(current.get(), name.c_str(), (change ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    why = change ? "the index is missing, a link, not a file of one name, or not the user's to write"
                 : "the index is missing, a link, not a file of one name, or not the user's to read";
    return std::nullopt;
  }
  return hold(std::move(current), inner, why);
}

std::optional<DriveIndexFolder> DriveIndexFolder::make(const std::string& volumesRoot, const std::string& folder,
                                                       std::string& why) {
  const std::string root = platform::Paths::standardize(volumesRoot);
  const std::string inner = platform::Paths::standardize(folder);
  if (root.empty() || root.front() != '/' || inner == root || !platform::Paths::isInside(inner, root)) {
    why = "the index folder is not below the volumes' folder";
    return std::nullopt;
  }
  std::string_view rest = std::string_view(inner).substr(root == "/" ? 1 : root.size() + 1);
  const std::size_t slash = rest.find('/');
  const std::string volume(rest.substr(0, slash));
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (!velmor::isSinglePathComponent(volume) || rest.empty()) {
    why = "the index folder is not inside a volume";
    return std::nullopt;
  }
  // The mount point is root's to trust (a link no user could plant is followed); below it nothing is.
  platform::UniqueFd current = platform::SecureFile::openFolder(platform::Paths::join(root, volume));
  if (!current) {
    why = "the volume's folder is no real folder";
    return std::nullopt;
  }
  if (!drive_index_detail::walk(current, rest, why, [](int parent, const std::string& name, std::string& whyNot) {
        const bool made = ::mkdirat(parent, name.c_str(), 0755) == 0;
        if (!made && errno != EEXIST) {
          whyNot = "the index folder cannot be made";
          return platform::UniqueFd();
        }
        platform::UniqueFd sub(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) whyNot = "a folder on the way to the index is a link or no folder";
        // Whatever the process's mask, as the drive's other index folders are.
        else if (made) ::fchmod(sub.get(), 0755);
        return sub;
      }))
    return std::nullopt;
  return hold(std::move(current), inner, why);
}

bool DriveIndexFolder::hasFile(std::string_view name) const {
  if (!velmor::isSinglePathComponent(name)) return false;
  struct stat st {};
  return ::fstatat(folder_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string DriveIndexFolder::path() const { return "/proc/self/fd/" + std::to_string(folder_.get()) + "/"; }

std::string DriveIndexFolder::pathOf(std::string_view name) const { return path() + std::string(name); }

}  // namespace velmor::daemon
