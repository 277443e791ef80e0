#include "common/logging/LogFiles.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/foundation/DKUtilitySystem.h"

namespace velmor {
namespace {

using Status = platform::SecureFile::Status;

// gid of the group "velmor", or -1 when the machine has none. Looked up once.
gid_t logGroup() {
  static const gid_t gid = [] {
    std::vector<char> buffer(4096);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrnam_r("velmor", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
      return static_cast<gid_t>(-1);
    return found->gr_gid;
  }();
  return gid;
}

int openForAppend(const std::string& path) {
  // O_NONBLOCK keeps a planted FIFO from stalling the caller; it changes nothing for regular files.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int created = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLogFileMode);
    if (created >= 0) {
      if (::geteuid() == 0 && logGroup() != static_cast<gid_t>(-1)) {
        if (::fchown(created, static_cast<uid_t>(-1), logGroup()) != 0) {
          // The file stays root's own; readable by root alone is still correct.
        }
      }
      return created;
    }
    if (errno != EEXIST) return -1;  // another writer created it first: open that one
  }
  return -1;
}

}  // namespace

Status writeToFile(std::string_view path, std::string_view text) {
  if (path.empty() || text.empty()) return {};
  // A log's place is always a whole path; anything else (a resource without the key gives the key's own
  // name) would land in whatever folder the program was started from.
  if (path.front() != '/') return Status{EINVAL};
  platform::SecureFile::Fd fd(openForAppend(std::string(path)));
  if (!fd) return Status{errno};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Status{errno};
  if (!S_ISREG(st.st_mode)) return Status{EINVAL};
  if (st.st_nlink > 1) return Status{EMLINK};
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status{errno};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

int flushFileData(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) return 0;
  return std::fclose(file);
}

int readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  const int c = std::fgetc(file);
  std::fclose(file);
  return c;
}

std::string rotatedLogPath(std::string_view path, int generation) {
  return std::string(path) + "." + std::to_string(generation);
}

bool rotateLog(const std::string& path) {
  if (path.empty()) return false;
  // A missing generation simply leaves a gap that the next rotation closes. The oldest goes first, so no
  // move below replaces a file: a rename over an existing file makes the filesystem write out the moved
  // file's data there and then, and the caller waited for that on every rotation.
  ::unlink(rotatedLogPath(path, kKeptLogGenerations).c_str());
  for (int generation = kKeptLogGenerations - 1; generation >= 1; --generation)
    ::rename(rotatedLogPath(path, generation).c_str(), rotatedLogPath(path, generation + 1).c_str());
  return ::rename(path.c_str(), rotatedLogPath(path).c_str()) == 0;
}

bool rotateIfLarger(const std::string& path, std::uint64_t limit, bool honourRetain) {
  if (path.empty()) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) <= limit) return false;
  // The setting is read only for a grown file: it is a file read, and most checks find a small file.
  if (honourRetain && DKUtility::shouldRetainLogs()) return false;
  return rotateLog(path);
}

}  // namespace velmor
