/*
 * Does file and folder work through descriptors: a path is resolved to an open parent folder, and
 * the entry is then opened, renamed or removed relative to it, without following a link at its
 * name. openFolderChain decides which links on the way are followed, trying one openat2 call
 * before it walks the components itself. Apart from append, new files and folders start closed to
 * other users and get their owner, then their mode. Errors pass as errno between the helpers and
 * as Status to callers.
 */
#include "platform/SecureFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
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

// The flag lets writes skip the mutex while no hook is set. The hook runs with the mutex held, so
// it must not call setWriteFaultForTesting or write through this class, which would lock the same
// mutex again.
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
  // done lets a short write go on from where it ended, and gives the hook the offset of the coming
  // block: 0, 65536 and 131072 for 150,000 bytes. A failure leaves the earlier blocks in the file.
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

// "/a/b/" gives folder "/a" and name "b"; "b" alone gives "." and "b". "/" gives an empty name,
// which openParentOf refuses.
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

// Links followed in one resolution, as the kernel allows.
constexpr int kMaxLinks = 40;

// A link that no user could have planted or changed: owned by root, in a folder owned by root that
// neither group nor others may write.
bool isTrustedLink(int folderFd, const struct stat& link) {
  if (!S_ISLNK(link.st_mode) || link.st_uid != 0) return false;
  // A root-owned folder with mode 0755 passes, while 0775 and 1777 fail: the sticky bit makes no
  // difference.
  struct stat folder {};
  return ::fstat(folderFd, &folder) == 0 && folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The components of a path, "." and empty ones left out.
void pushComponents(std::deque<std::string>& parts, std::string_view path, bool inFront) {
  // Collected first so that a link's target keeps its order ahead of what remains: target "x/./y"
  // before a waiting "c" gives x, y, c. ".." is kept, because only the walk knows which folder it
  // leads to.
  std::deque<std::string> found;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") found.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (inFront)
    parts.insert(parts.begin(), found.begin(), found.end());
  else
    parts.insert(parts.end(), found.begin(), found.end());
}

// Kernels and filters without openat2 answer these; the step-by-step walk serves them.
std::atomic<bool> openat2Missing{false};

// One call when no link at all stands on the way; nullopt when the walk must decide.
std::optional<int> openWithoutAnyLink(const std::string& path, int flags) {
  if (openat2Missing.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  const int error = errno;
  if (error == ENOSYS || error == EPERM) {
    openat2Missing.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  // A link somewhere (perhaps one root made, which the walk follows; a link named last reads as no folder),
  // or flags this kernel's openat2 refuses.
  if (error == ELOOP || error == ENOTDIR || error == EINVAL || error == E2BIG) return std::nullopt;
  errno = error;
  return -1;
}

struct Resolution {
  int finalFlags = O_RDONLY | O_DIRECTORY;  // how the folder named last is opened
  bool lastMayBeTrustedLink = false;        // else a link there is refused whoever owns it
  bool create = false;                      // missing folders are made
  unsigned mode = 0700;
  std::optional<SecureFile::Owner> owner;
};

// Opens the folder at path as the rules of the header say; an invalid descriptor with errno set otherwise.
SecureFile::Fd openFolderChain(const std::string& path, const Resolution& how) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return {};
  }
  const int finalFlags = how.finalFlags | O_NOFOLLOW | O_CLOEXEC;
  // With create this shortcut is left out, since missing folders are made one by one. The optional
  // may hold -1, a final answer returned as an invalid Fd with errno set.
  if (!how.create)
    if (const auto fd = openWithoutAnyLink(path, finalFlags)) return SecureFile::Fd(*fd);
  std::deque<std::string> parts;
  pushComponents(parts, path, false);
  // O_PATH needs no read permission, so the walk can pass folders the process may only search.
  // folder is the position reached so far; renaming a parent meanwhile does not redirect the
  // lookups made in it.
  SecureFile::Fd folder(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {};
  // "/" itself, or only "." components.
  if (parts.empty()) return SecureFile::Fd(::openat(folder.get(), ".", finalFlags));
  int links = 0;
  while (true) {
    const std::string name = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    const int flags = last ? finalFlags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    SecureFile::Fd next(::openat(folder.get(), name.c_str(), flags));
    if (!next && errno == ENOENT && how.create && name != "..") {
      // Made 0700, then given its owner and only then its mode, so a wider mode does not apply
      // before the owner is right. After EEXIST the openat below still refuses a link or a file of
      // that name.
      if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return {};
      SecureFile::Fd made(
          ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!made) return {};
      if (how.owner && ::fchown(made.get(), how.owner->uid, how.owner->gid) != 0) return {};
      if (::fchmod(made.get(), how.mode & 07777) != 0) return {};
      next.reset(::openat(folder.get(), name.c_str(), flags));
    }
    if (next) {
      if (last) return next;
      folder = std::move(next);
      continue;
    }
    // The open reports a link as ENOTDIR or ELOOP, but a plain file as ENOTDIR too, so the entry
    // is examined to tell them apart. Whatever is not a link keeps the error of the open.
    const int error = errno;
    struct stat st {};
    if ((error != ENOTDIR && error != ELOOP) ||
        ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      errno = error;
      return {};
    }
    // The count rises only for a link that passed the other tests: the fortieth is followed, the
    // next ends with ELOOP. This also ends links that point at each other.
    if ((last && !how.lastMayBeTrustedLink) || !isTrustedLink(folder.get(), st) || ++links > kMaxLinks) {
      errno = ELOOP;
      return {};
    }
    char target[4096];
    const ssize_t n = ::readlinkat(folder.get(), name.c_str(), target, sizeof target - 1);
    if (n <= 0) {
      if (n == 0) errno = ENOENT;
      return {};
    }
    const std::string_view text(target, static_cast<std::size_t>(n));
    // An absolute target starts over at "/", a relative one goes on from the folder holding the
    // link. For "/a/l/c" with l pointing to "x/y", folder stays at /a and the remaining parts
    // become x, y, c.
    if (text.front() == '/') {
      folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder) return {};
    }
    pushComponents(parts, text, true);
    // A link to "/" (or to its own folder) as the last component: that folder is the one named.
    if (parts.empty()) return SecureFile::Fd(::openat(folder.get(), ".", finalFlags));
  }
}

// The folder of a file's path opened as openFolderChain does, and the file's name in it.
SecureFile::Fd openParentOf(const std::string& path, std::string& name,
                            int folderFlags = O_PATH | O_DIRECTORY) {
  std::string folder;
  splitPath(path, folder, name);
  if (!isPlainName(name)) {
    errno = EINVAL;
    return {};
  }
  Resolution how;
  how.finalFlags = folderFlags;
  return openFolderChain(folder, how);
}

int removeContents(int dirFd) {
  // closedir closes the descriptor it was given, so the listing uses a duplicate and dirFd stays
  // open for the calls made relative to it.
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return errno;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    const int e = errno;
    ::close(listFd);
    return e;
  }
  // The first error is kept and the loop goes on, so as much as possible is removed. A file that
  // vanished meanwhile (ENOENT) is no error.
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
      // O_NOFOLLOW covers the time between the stat and this open: a folder replaced by a link is
      // refused, not entered.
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
  std::string name;
  // Read access, for the folder's own sync after the rename.
  Fd dir = openParentOf(path, name, O_RDONLY | O_DIRECTORY);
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
  // O_EXCL refuses a name already in use, and only that collision is retried, with a new suffix.
  // The name has at most 1 + 200 + 5 + 12 = 218 bytes, under the 255 of NAME_MAX.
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
  // The data goes to disk before the rename; the other way round, a crash could leave the final
  // name on an empty or partial file.
  if (!error && sync == Sync::durable && ::fsync(fd.get()) != 0) error = errno;
  // release() gives the descriptor up first, so the reset in the error branch cannot close the
  // same number a second time.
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

// A missing file is created even for empty bytes; mode applies only then and is narrowed by the
// umask, unlike in writeAtomically. A failure part way leaves what was already appended.
SecureFile::Status SecureFile::append(const std::string& path, std::string_view bytes, unsigned mode) {
  std::string name;
  const Fd dir = openParentOf(path, name);
  if (!dir) return fail(errno);
  Fd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                 mode & 07777));
  if (!fd) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  // With O_NONBLOCK, opening a FIFO that has no reader fails at once; one with a reader opens and
  // is refused here, before a byte is written.
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  makeBlocking(fd.get());
  if (const int e = writeAll(fd.get(), bytes)) return fail(e);
  return {};
}

// Does not ask what kind of file was opened: a folder opens too, and readAll is what refuses it.
SecureFile::Fd SecureFile::openForReading(const std::string& path, Status* status) {
  std::string name;
  const Fd dir = openParentOf(path, name);
  Fd fd;
  if (dir) fd.reset(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    setStatus(status, errno);
    return fd;
  }
  makeBlocking(fd.get());
  setStatus(status, 0);
  return fd;
}

std::optional<std::string> SecureFile::readAll(const std::string& path, std::size_t maxBytes,
                                               Status* status) {
  Fd fd = openForReading(path, status);
  if (!fd) return std::nullopt;
  return readAll(fd.get(), maxBytes, status);
}

namespace {

// The file name in the open folder, read only when it has one name and uid or root owns it.
std::optional<std::string> readOwnedIn(int folder, const std::string& name, uid_t uid, std::size_t maxBytes,
                                       SecureFile::Status* status) {
  SecureFile::Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    setStatus(status, errno);
    return std::nullopt;
  }
  // Judged on the open descriptor, so the file checked is the file read. Kinds other than regular
  // files pass this test and are refused by readAll, with EISDIR or EINVAL.
  if (S_ISREG(st.st_mode) && ((st.st_uid != uid && st.st_uid != 0) || st.st_nlink != 1)) {
    setStatus(status, EPERM);
    return std::nullopt;
  }
  makeBlocking(fd.get());
  return SecureFile::readAll(fd.get(), maxBytes, status);
}

}  // namespace

std::optional<std::string> SecureFile::readOwned(const std::string& path, std::size_t maxBytes,
                                                 std::optional<Owner> owner, Status* status) {
  std::string name;
  const Fd dir = openParentOf(path, name);
  if (!dir) {
    setStatus(status, errno);
    return std::nullopt;
  }
  return readOwnedIn(dir.get(), name, owner ? owner->uid : ::geteuid(), maxBytes, status);
}

std::optional<std::string> SecureFile::readFolderOwners(const std::string& path, std::size_t maxBytes,
                                                        Status* status) {
  std::string name;
  const Fd dir = openParentOf(path, name);
  struct stat folder {};
  if (!dir || ::fstat(dir.get(), &folder) != 0) {
    setStatus(status, errno);
    return std::nullopt;
  }
  return readOwnedIn(dir.get(), name, folder.st_uid, maxBytes, status);
}

std::optional<std::string> SecureFile::readAll(int fd, std::size_t maxBytes, Status* status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    setStatus(status, errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    setStatus(status, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return std::nullopt;
  }
  // The size is the file's word only: a sparse file claims gigabytes, and a file may grow while it is read.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    setStatus(status, EFBIG);
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[kBlock];
  while (true) {
    // With maxBytes 100 and a 100-byte file, the first read asks for 101 and gets 100; then room
    // is 0, one byte is asked for, and none means the end. Had the file grown, that byte would
    // exceed room and give EFBIG.
    const std::size_t room = maxBytes - std::min(maxBytes, out.size());
    // One byte past the maximum tells a file that grew beyond it.
    const ssize_t n = ::read(fd, buf, room < sizeof buf ? room + 1 : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      setStatus(status, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > room) {
      setStatus(status, EFBIG);
      return std::nullopt;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  setStatus(status, 0);
  return out;
}

SecureFile::Fd SecureFile::openFolder(const std::string& folder, Status* status) {
  Fd fd = openFolderChain(folder, Resolution{});
  setStatus(status, fd ? 0 : errno);
  return fd;
}

// Folders already there keep their owner and mode: for "/a/b/c" with only "/a" present, b and c
// get the given ones. Unlike in openFolder, the last component may be a link that passes
// isTrustedLink.
SecureFile::Fd SecureFile::makeFolders(const std::string& path, unsigned mode, std::optional<Owner> owner,
                                       Status* status) {
  Resolution how;
  how.lastMayBeTrustedLink = true;
  how.create = true;
  how.mode = mode;
  how.owner = owner;
  Fd fd = openFolderChain(path, how);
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
  // Later steps run only while error is 0, so ftruncate is reached only by a regular file with a
  // single name, and status reports the first failure.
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
  return createFolderInFolder(dir.get(), name, mode, owner);
}

SecureFile::Status SecureFile::createFolderInFolder(int folderFd, std::string_view name, unsigned mode,
                                                    std::optional<Owner> owner) {
  if (!isPlainName(name)) return fail(EINVAL);
  const std::string entry(name);
  // A folder already there is accepted and gets the same owner and mode. A file or link of that
  // name also answers EEXIST here, and then fails at the openat below.
  if (::mkdirat(folderFd, entry.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  Fd sub(::openat(folderFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return fail(errno);
  if (owner && ::fchown(sub.get(), owner->uid, owner->gid) != 0) return fail(errno);
  if (::fchmod(sub.get(), mode & 07777) != 0) return fail(errno);
  return {};
}

SecureFile::Status SecureFile::remove(const std::string& path) {
  std::string name;
  const Fd parent = openParentOf(path, name);
  if (!parent) return fail(errno);
  return removeInFolder(parent.get(), name);
}

SecureFile::Status SecureFile::removeInFolder(int folderFd, std::string_view name) {
  if (!isPlainName(name)) return fail(EINVAL);
  const std::string entry(name);
  struct stat st {};
  // A missing entry is reported as ENOENT. A link is seen as itself, not as the folder it points
  // to, so the link is removed and its target left alone.
  if (::fstatat(folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(folderFd, entry.c_str(), 0) != 0) return fail(errno);
    return {};
  }
  Fd dir(::openat(folderFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return fail(errno);
  if (const int e = removeContents(dir.get())) return fail(e);
  if (::unlinkat(folderFd, entry.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
  return {};
}

// An empty function takes the hook away. faultAllows tests the hook again under the mutex, so one
// removed after the flag was read is not called.
void SecureFile::setWriteFaultForTesting(WriteFault fault) {
  std::lock_guard<std::mutex> lock(faultMutex());
  faultHook() = std::move(fault);
  faultSet.store(static_cast<bool>(faultHook()), std::memory_order_relaxed);
}

}  // namespace platform
