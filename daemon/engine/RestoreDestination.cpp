#include "daemon/engine/RestoreDestination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/AsUser.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace restore_destination_detail {

// Runs as the profile's user: only system calls on the prepared texts.
int makeWritableFolder(const std::string& folder, const std::vector<std::string>& parents) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    for (const std::string& parent : parents) {
      if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    if (::stat(folder.c_str(), &st) != 0) return errno;
  }
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace restore_destination_detail

std::optional<std::string> RestoreDestination::prepare(std::string_view location,
                                                       const OperationProfile& profile, int* error) {
  using namespace restore_destination_detail;
  const auto refuse = [error](int value) -> std::optional<std::string> {
    if (error) *error = value;
    return std::nullopt;
  };
  if (location.empty() || location.front() != '/' || location.find('\0') != std::string_view::npos)
    return refuse(EINVAL);
  const std::string folder = platform::Paths::standardize(location);
  // Every folder from the top down, so missing parents are made in order.
  std::vector<std::string> parents;
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1))
    parents.push_back(folder.substr(0, slash));
  if (folder != "/") parents.push_back(folder);

  const auto result =
      platform::AsUser::run(profile.name, [&] { return makeWritableFolder(folder, parents); });
  if (result.error) return refuse(result.error.value());
  if (result.status != 0) return refuse(result.status);
  if (error) *error = 0;
  return folder;
}

}  // namespace velmor::daemon
