#include "daemon/console/DriveIndexFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/foundation/AccountNames.h"
#include "platform/Paths.h"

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

}  // namespace drive_index_detail

std::optional<DriveIndexFolder> DriveIndexFolder::open(const platform::FileIdentity::User& user,
                                                       const std::string& destination,
                                                       const std::string& folder, std::string_view database,
                                                       std::string& why) {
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
  std::string_view rest = std::string_view(inner).substr(top == "/" ? 1 : top.size() + 1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty()) continue;
    if (!velmor::isSinglePathComponent(name)) {
      why = "the index folder's path is not plain";
      return std::nullopt;
    }
    platform::UniqueFd next(
        ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      why = "the index folder is missing, a link or out of the user's reach";
      return std::nullopt;
    }
    current = std::move(next);
  }
  // The journal is made beside the database: the folder as well as the file must be the user's to write.
  if (!drive_index_detail::userMayWriteIn(current.get(), user)) {
    why = "the user may not write the index folder";
    return std::nullopt;
  }
  const std::string name(database);
  const platform::UniqueFd file(
      ::openat(current.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    why = "the index is missing, a link, not a file of one name, or not the user's to write";
    return std::nullopt;
  }
  return DriveIndexFolder(std::move(current));
}

std::string DriveIndexFolder::path() const { return "/proc/self/fd/" + std::to_string(folder_.get()) + "/"; }

std::string DriveIndexFolder::pathOf(std::string_view name) const { return path() + std::string(name); }

}  // namespace velmor::daemon
