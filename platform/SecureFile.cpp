#include "platform/SecureFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

std::mutex& faultMutex() {
  static std::mutex m;
  return m;
}
SecureFile::WriteFault& faultHook() {
  static SecureFile::WriteFault hook;
  return hook;
}
std::atomic<bool> faultSet{false};

bool faultAllows(std::size_t written) {
  if (!faultSet.load(std::memory_order_relaxed)) return true;
  std::lock_guard<std::mutex> lock(faultMutex());
  return !faultHook() || faultHook()(written);
}

SecureFile::Status fail(int error) { return SecureFile::Status{error}; }
void setStatus(SecureFile::Status* status, int error) {
  if (status) status->error = error;
}

// Writes all bytes in blocks, consulting the test seam before each block.
int writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!faultAllows(done)) return EIO;
    const std::size_t n = std::min(kBlock, bytes.size() - done);
    const ssize_t w = ::write(fd, bytes.data() + done, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

// A single path component that names an entry of a folder.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = p;
  } else {
    folder = slash == 0 ? "/" : p.substr(0, slash);
    name = p.substr(slash + 1);
  }
}

std::string randomSuffix() {
  unsigned char raw[6];
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    const auto t = static_cast<unsigned long>(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&raw);
    std::memcpy(raw, &t, sizeof raw);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Clears O_NONBLOCK, which opens use so that a planted FIFO never blocks them.
void makeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int removeContents(int dirFd) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return errno;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    const int e = errno;
    ::close(listFd);
    return e;
  }
  int result = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && !result) result = errno;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      SecureFile::Fd sub(::openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        if (!result) result = errno;
        continue;
      }
      const int e = removeContents(sub.get());
      if (e && !result) result = e;
      if (::unlinkat(dirFd, entry->d_name, AT_REMOVEDIR) != 0 && !result) result = errno;
    } else if (::unlinkat(dirFd, entry->d_name, 0) != 0 && errno != ENOENT && !result) {
      result = errno;
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace

std::string SecureFile::Status::message() const {
  if (error == 0) return "success";
  char buf[256];
  return ::strerror_r(error, buf, sizeof buf);
}

SecureFile::Status SecureFile::writeAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                                               std::optional<Owner> owner, Sync sync) {
  std::string folder, name;
  splitPath(path, folder, name);
  if (!isPlainName(name)) return fail(EINVAL);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(errno);

  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(ELOOP);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  }

  // Keep the temporary name within NAME_MAX however long the target's name is.
  const std::string stem = "." + name.substr(0, 200) + ".tmp-";
  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    tmp = stem + randomSuffix();
    fd.reset(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return fail(errno);
  }
  if (!fd) return fail(EEXIST);

  int error = 0;
  // Owner first: a later chown would clear mode bits such as setgid.
  if (owner && ::fchown(fd.get(), owner->uid, owner->gid) != 0) error = errno;
  if (!error && ::fchmod(fd.get(), mode & 07777) != 0) error = errno;
  if (!error) error = writeAll(fd.get(), bytes);
  if (!error && sync == Sync::durable && ::fsync(fd.get()) != 0) error = errno;
  if (!error && ::close(fd.release()) != 0) error = errno;
  if (!error && ::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) error = errno;
  if (error) {
    fd.reset();
    ::unlinkat(dir.get(), tmp.c_str(), 0);
    return fail(error);
  }
  // Make the rename itself durable; some file systems cannot sync a folder, which is not a failure.
  if (sync == Sync::durable) ::fsync(dir.get());
  return {};
}

SecureFile::Status SecureFile::append(const std::string& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode & 07777));
  if (!fd) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  makeBlocking(fd.get());
  if (const int e = writeAll(fd.get(), bytes)) return fail(e);
  return {};
}

SecureFile::Fd SecureFile::openForReading(const std::string& path, Status* status) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    setStatus(status, errno);
    return fd;
  }
  makeBlocking(fd.get());
  setStatus(status, 0);
  return fd;
}

std::optional<std::string> SecureFile::readAll(const std::string& path, Status* status) {
  Fd fd = openForReading(path, status);
  if (!fd) return std::nullopt;
  return readAll(fd.get(), status);
}

std::optional<std::string> SecureFile::readAll(int fd, Status* status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    setStatus(status, errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    setStatus(status, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[kBlock];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      setStatus(status, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  setStatus(status, 0);
  return out;
}

SecureFile::Fd SecureFile::openFolder(const std::string& folder, Status* status) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  setStatus(status, fd ? 0 : errno);
  return fd;
}

SecureFile::Fd SecureFile::createInFolder(const std::string& folder, std::string_view name, unsigned mode,
                                          std::optional<Owner> owner, Status* status) {
  if (!isPlainName(name)) {
    setStatus(status, EINVAL);
    return {};
  }
  Fd dir = openFolder(folder, status);
  if (!dir) return {};
  const std::string entry(name);
  // No O_TRUNC: a hard link planted in the folder must be refused before anything is emptied.
  Fd fd(::openat(dir.get(), entry.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) {
    setStatus(status, errno);
    return {};
  }
  struct stat st {};
  int error = ::fstat(fd.get(), &st) != 0 ? errno : 0;
  if (!error && !S_ISREG(st.st_mode)) error = EINVAL;
  if (!error && st.st_nlink > 1) error = EMLINK;
  if (!error && ::ftruncate(fd.get(), 0) != 0) error = errno;
  if (!error && owner && ::fchown(fd.get(), owner->uid, owner->gid) != 0) error = errno;
  if (!error && ::fchmod(fd.get(), mode & 07777) != 0) error = errno;
  setStatus(status, error);
  if (error) return {};
  makeBlocking(fd.get());
  return fd;
}

SecureFile::Status SecureFile::createFolderInFolder(const std::string& folder, std::string_view name, unsigned mode,
                                                    std::optional<Owner> owner) {
  if (!isPlainName(name)) return fail(EINVAL);
  Status status;
  Fd dir = openFolder(folder, &status);
  if (!dir) return status;
  const std::string entry(name);
  if (::mkdirat(dir.get(), entry.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  Fd sub(::openat(dir.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return fail(errno);
  if (owner && ::fchown(sub.get(), owner->uid, owner->gid) != 0) return fail(errno);
  if (::fchmod(sub.get(), mode & 07777) != 0) return fail(errno);
  return {};
}

SecureFile::Status SecureFile::remove(const std::string& path) {
  std::string folder, name;
  splitPath(path, folder, name);
  if (!isPlainName(name)) return fail(EINVAL);
  Fd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return fail(errno);
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return fail(errno);
    return {};
  }
  Fd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(errno);
  if (const int e = removeContents(dir.get())) return fail(e);
  if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
  return {};
}

void SecureFile::setWriteFaultForTesting(WriteFault fault) {
  std::lock_guard<std::mutex> lock(faultMutex());
  faultHook() = std::move(fault);
  faultSet.store(static_cast<bool>(faultHook()), std::memory_order_relaxed);
}

}  // namespace platform
