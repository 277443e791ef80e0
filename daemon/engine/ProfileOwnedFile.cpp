/*
 * Opens a file by absolute path and checks owner, type and size on the open descriptor, so the
 * checks and the later reading concern the same file. Both public calls go through that one gate;
 * one reports whether it was passed, the other reads and parses what is behind it. Neither tells
 * why a file was refused.
 */
#include "daemon/engine/ProfileOwnedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace {

// The file opened when it is one the caller may trust; an invalid descriptor otherwise.
platform::UniqueFd openOwned(const std::string& path, uid_t user, ProfileOwnedFile::Owners owners) {
  if (path.empty() || path.front() != '/') return {};
  auto fd = platform::SecureFile::openForReading(path);
  if (!fd) return {};
  struct stat st {};
  // fstat comes first in the chain, so the owner is compared only once st has been filled.
  const bool ownerAllowed =
      ::fstat(fd.get(), &st) == 0 &&
      (st.st_uid == user || (owners == ProfileOwnedFile::Owners::UserOrRoot && st.st_uid == 0));
  if (!ownerAllowed || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(ProfileOwnedFile::kMaxBytes))
    return {};
  return fd;
}

}  // namespace

bool ProfileOwnedFile::isOwnedRegularFile(const std::string& path, uid_t user, Owners owners) {
  return openOwned(path, user, owners).valid();
}

std::optional<platform::PlistDict> ProfileOwnedFile::readDictionary(const std::string& path, uid_t user,
                                                                    Owners owners) {
  auto fd = openOwned(path, user, owners);
  if (!fd) return std::nullopt;
  // A file still growing is read only up to the limit.
  std::string bytes;
  char buffer[8192];
  // Reading goes on at exactly kMaxBytes, so that a file of just that size meets its end and is
  // accepted, while one that has grown runs over by at most one buffer and is refused below.
  while (bytes.size() <= kMaxBytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxBytes) return std::nullopt;
  auto value = platform::PropertyList::parse(bytes);
  if (!value || !value->isDict()) return std::nullopt;
  return std::move(*value->asDict());
}

}  // namespace velmor::daemon
