#include "daemon/core/ProfileLoginDetails.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::optional<platform::PlistDict> ProfileLoginDetails::readOwnedDictionary(const std::string& path, uid_t owner) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Opened without blocking on a FIFO and without following a link at the file itself.
  auto fd = platform::SecureFile::openForReading(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
      st.st_size > static_cast<off_t>(kMaxBytes)) {
    return std::nullopt;
  }
  // A file still growing is read only up to the limit.
  std::string bytes;
  char buffer[8192];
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
