/*
 * Turns a requested location into a link-free path, refuses system folders, makes and tests the
 * folder as the profile's user, then resolves and checks the result once more. The texts the
 * user's part needs are built beforehand, so that part makes only system calls. Errors pass
 * between the steps as errno values, some through errno itself, so the order of calls around them
 * matters.
 */
#include "daemon/engine/RestoreDestination.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/AsUser.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace restore_destination_detail {

constexpr std::string_view kSystemFolders[] = {"/etc",  "/usr", "/bin", "/sbin", "/boot", "/dev",
                                               "/proc", "/sys", "/run", "/var",  "/root"};

// Runs as the profile's user: only system calls on the prepared texts.
int makeWritableFolder(const std::string& folder, const std::vector<std::string>& parents) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    for (const std::string& parent : parents) {
      // EEXIST is expected for the parents already there. It also comes for a plain file at the
      // name, which is why the folder is examined again afterwards.
      if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    if (::stat(folder.c_str(), &st) != 0) return errno;
  }
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Putting an entry into a folder takes both write and search permission.
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// Callers read errno after a nullopt, so nothing that may change it can come between.
std::optional<std::string> realPathOf(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

}  // namespace restore_destination_detail

bool RestoreDestination::isInSystemFolder(std::string_view resolvedPath, std::string_view home) {
  using namespace restore_destination_detail;
  // The home is tested first because it may lie below a listed folder: with the home /var/lib/svc,
  // /var/lib/svc/out is allowed although /var is not. A home of "/" would exempt every path, so it
  // is ignored.
  if (!home.empty() && home != "/" && platform::Paths::isInside(resolvedPath, home)) return false;
  for (const std::string_view folder : kSystemFolders)
    if (platform::Paths::isInside(resolvedPath, folder)) return true;
  // /lib, /lib32, /lib64, /libx32 and whatever else a system keeps its libraries in.
  const std::size_t end = resolvedPath.find('/', 1);
  // For "/lib64/x" the top is "/lib64"; without a second slash end is npos and the whole path is
  // taken.
  const std::string_view top = resolvedPath.substr(0, end);
  return top.starts_with("/lib");
}

std::optional<std::string> RestoreDestination::resolvedPath(const std::string& standardizedPath) {
  using namespace restore_destination_detail;
  // Climbs until realpath succeeds, moving one name at a time into missing. If only /home/a
  // exists, "/home/a/x/y" first sets aside "y", then "x/y", and the rest is joined to the real
  // path of /home/a.
  std::string existing = standardizedPath;
  std::string missing;
  for (;;) {
    if (const auto real = realPathOf(existing))
      return missing.empty() ? *real : platform::Paths::join(*real, missing);
    // Only a missing name is a reason to climb; a denied folder or a loop of links ends the
    // search.
    if (errno != ENOENT || existing == "/") return std::nullopt;
    const std::string name = platform::Paths::lastComponent(existing);
    missing = missing.empty() ? name : platform::Paths::join(name, missing);
    existing = platform::Paths::parent(existing);
  }
}

std::optional<std::string> RestoreDestination::prepare(std::string_view location,
                                                       const OperationProfile& profile, int* error) {
  using namespace restore_destination_detail;
  const auto refuse = [error](int value) -> std::optional<std::string> {
    if (error) *error = value;
    return std::nullopt;
  };
  if (location.empty() || location.front() != '/' || location.find('\0') != std::string_view::npos)
    return refuse(EINVAL);
  const std::string standardized = platform::Paths::standardize(location);
  // Resolved before anything is made, so a link in the user's folders cannot lead the making into a
  // system folder.
  const auto planned = resolvedPath(standardized);
  // EINVAL stands in when errno is 0, so a refusal is not reported as success.
  if (!planned) return refuse(errno ? errno : EINVAL);
  if (isInSystemFolder(*planned, profile.home)) return refuse(EPERM);

  // Every folder from the top down, so missing parents are made in order.
  const std::string& folder = *planned;
  std::vector<std::string> parents;
  // Starts past the leading slash: "/a/b/c" gives "/a" and "/a/b", and the folder itself is added
  // after the loop.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1))
    parents.push_back(folder.substr(0, slash));
  if (folder != "/") parents.push_back(folder);

  const auto result =
      platform::AsUser::run(profile.name, [&] { return makeWritableFolder(folder, parents); });
  // error tells that the run as the user failed; status carries the errno returned by
  // makeWritableFolder.
  if (result.error) return refuse(result.error.value());
  if (result.status != 0) return refuse(result.status);
  // Links changed while the folder was made lead the same check.
  const auto made = realPathOf(folder);
  if (!made) return refuse(errno);
  if (isInSystemFolder(*made, profile.home)) return refuse(EPERM);
  if (error) *error = 0;
  // The path resolved after the making is returned, not the planned one, since it is the one that
  // passed the last check.
  return made;
}

}  // namespace velmor::daemon
