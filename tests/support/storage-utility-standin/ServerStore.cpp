/*
 * Maps an account's remote to paths under one server folder and does the file reads and writes on
 * it. Live and trash lookups share one path builder and differ only in their base, and version
 * folders are derived from the resulting paths by text alone. The file helpers report failures as
 * errno values rather than exceptions.
 */
#include "ServerStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace standin {

namespace {

// User and module must each reduce to exactly one component, otherwise the result is nullopt; user
// "u", module "m" and path "a/b" give base/u/m/a/b.
std::optional<fs::path> below(const fs::path& base, const Remote& remote) {
  const auto parts = cleanComponents(remote.path);
  const auto user = cleanComponents(remote.user);
  const auto module = cleanComponents(remote.module);
  if (!parts || !user || user->size() != 1 || !module || module->size() != 1) return std::nullopt;
  fs::path folder = base / user->front() / module->front();
  for (const auto& part : *parts) folder /= part;
  return folder;
}

}  // namespace

std::optional<fs::path> ServerStore::folder(const Remote& remote) const { return below(server_, remote); }

std::optional<fs::path> ServerStore::trashFolder(const Remote& remote) const {
  return below(server_ / ".trash", remote);
}

fs::path ServerStore::versionsOf(const fs::path& stored) const {
  return server_ / ".versions" / stored.lexically_relative(server_);
}

// Dropping the .trash prefix gives the same folder versionsOf gives for the live path, so
// .trash/u/m/a maps to .versions/u/m/a.
fs::path ServerStore::versionsOfTrashed(const fs::path& trashed) const {
  return server_ / ".versions" / trashed.lexically_relative(server_ / ".trash");
}

// Counts up from 1 and stops at the first gap: versions 1, 2 and 4 give 2.
int ServerStore::latestVersion(const fs::path& versions) {
  int version = 0;
  std::error_code ec;
  while (fs::exists(versions / std::to_string(version + 1), ec)) ++version;
  return version;
}

std::uint64_t ServerStore::storedBytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  // An error ends the walk and keeps the sum so far; an unreadable or absent folder gives 0.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
      total += static_cast<std::uint64_t>(info.st_size);
  }
  return total;
}

namespace files {

// Writes *error on every path, so it must not be null; size and time stay untouched when lstat
// fails. A symbolic link counts as other.
Kind kindOf(const fs::path& path, int* error, std::uint64_t* size, std::int64_t* modificationTime) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    *error = errno;
    return Kind::missing;
  }
  *error = 0;
  if (size) *size = static_cast<std::uint64_t>(info.st_size);
  if (modificationTime) *modificationTime = info.st_mtim.tv_sec;
  return S_ISREG(info.st_mode) ? Kind::regular : Kind::other;
}

std::optional<std::string> read(const fs::path& path, int* error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *error = 0;
  return bytes;
}

int writeAtomicallyWithTime(const fs::path& path, const std::string& bytes,
                            std::optional<std::int64_t> modificationTime) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.value();
  // Being in the target's folder keeps the later rename within one file system.
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".standin-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  int result = 0;
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop resumes at done.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes 0600; a stored or restored file gets the usual mode.
  if (result == 0 && ::fchmod(fd, 0644) != 0) result = errno;
  if (result == 0 && modificationTime) {
    // Set after the last write, which would otherwise renew the modification time; UTIME_OMIT
    // leaves the access time alone.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modificationTime), 0}};
    if (::futimens(fd, times) != 0) result = errno;
  }
  if (::close(fd) != 0 && result == 0) result = errno;
  if (result == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) result = errno;
  if (result != 0) ::unlink(temporary.c_str());
  return result;
}

int writeAtomically(const fs::path& path, const std::string& bytes) {
  return writeAtomicallyWithTime(path, bytes, std::nullopt);
}

}  // namespace files

}  // namespace standin
