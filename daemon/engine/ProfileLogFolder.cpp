/*
 * Opens one folder, keeps its descriptor, and reaches the files in it by a plain entry name
 * relative to that descriptor. An object comes only from open, so the folder's type and owner are
 * checked before any other method can run. read and append inspect the opened file before they
 * touch its bytes, while replace and create make a new file exclusively and set its owner and mode
 * before writing. Failures are errno values, given back as a Status or through an optional
 * out-parameter that holds 0 after success.
 */
#include "daemon/engine/ProfileLogFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velmor::daemon {

namespace profile_folder_detail {

ProfileLogFolder::Status failure(int error) { return ProfileLogFolder::Status{error}; }

void report(ProfileLogFolder::Status* status, int error) {
  if (status) status->error = error;
}

// Accepts a single path component only, so openat cannot be led out of the folder: "a.log" passes,
// "..", "a/b" and "" do not. A NUL is refused because c_str() would end the name there and another
// file would be opened than the one checked.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Gives 16 hex digits from 8 bytes. A clash with an existing name does no harm, since replace
// opens with O_EXCL.
std::string temporarySuffix() {
  unsigned char raw[8] = {};
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    const auto mix = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::gettid());
    for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(mix >> (i * 8));
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // High half first, so the byte 0xa7 becomes "a7".
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Returns 0 or the errno of the failed write. A short write is carried on from where it stopped,
// and empty input returns 0 without a call. After an error the bytes written so far stay in the
// file, so the caller has to clean up.
int writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 16));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace profile_folder_detail

using namespace profile_folder_detail;

std::optional<ProfileLogFolder> ProfileLogFolder::open(const std::string& parent, std::string_view name,
                                                       std::optional<Owner> owner, Status* status) {
  if (!isPlainName(name)) {
    report(status, EINVAL);
    return std::nullopt;
  }
  const Status created = platform::SecureFile::createFolderInFolder(parent, name, 0700, owner);
  if (!created) {
    report(status, created.error);
    return std::nullopt;
  }
  std::string path = parent;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  Status opened;
  platform::UniqueFd fd = platform::SecureFile::openFolder(path, &opened);
  if (!fd) {
    report(status, opened.error);
    return std::nullopt;
  }
  // The folder may have been swapped between creation and opening; what was opened must still be the
  // owner's folder.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    report(status, errno);
    return std::nullopt;
  }
  // Without an owner the folder is expected to belong to the effective user of the process, the
  // same rule expectedUid applies to the files later.
  const uid_t expected = owner ? owner->uid : ::geteuid();
  if (!S_ISDIR(st.st_mode) || st.st_uid != expected) {
    report(status, S_ISDIR(st.st_mode) ? EPERM : ENOTDIR);
    return std::nullopt;
  }
  report(status, 0);
  // The path is kept for path() alone. The other methods go through the descriptor, so renaming
  // the folder or putting another in its place does not redirect them.
  return ProfileLogFolder(std::move(path), std::move(fd), owner);
}

uid_t ProfileLogFolder::expectedUid() const { return owner_ ? owner_->uid : ::geteuid(); }

std::optional<std::string> ProfileLogFolder::read(std::string_view name, std::size_t maxBytes,
                                                  Status* status) const {
  if (!isPlainName(name)) {
    report(status, EINVAL);
    return std::nullopt;
  }
  // openat needs a terminated string, which a string_view does not promise.
  const std::string entry(name);
  // Non-blocking, so a FIFO planted under the name cannot stall the reader.
  platform::UniqueFd fd(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    report(status, errno);
    return std::nullopt;
  }
  struct stat st {};
  // Each check runs only while error is still 0, so the first failure is the one reported and st
  // is not looked at when fstat failed.
  int error = ::fstat(fd.get(), &st) != 0 ? errno : 0;
  if (!error && !S_ISREG(st.st_mode)) error = EINVAL;
  // A hard link or a file of someone else would let root copy another file's content into this folder.
  if (!error && st.st_nlink != 1) error = EMLINK;
  if (!error && st.st_uid != expectedUid()) error = EPERM;
  if (!error && static_cast<std::uint64_t>(st.st_size) > maxBytes) error = EFBIG;
  if (error) {
    report(status, error);
    return std::nullopt;
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      report(status, errno);
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<std::size_t>(n) > maxBytes) {
      report(status, EFBIG);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  report(status, 0);
  return text;
}

ProfileLogFolder::Status ProfileLogFolder::replace(std::string_view name, std::string_view bytes) const {
  if (!isPlainName(name)) return failure(EINVAL);
  const std::string target(name);
  // The name is cut to 200 bytes to leave room for the additions: 1 for the dot, 200, 5 for
  // ".tmp-" and 16 digits make at most 222, below the usual limit of 255 for a file name.
  const std::string stem = "." + target.substr(0, 200) + ".tmp-";
  std::string temporary;
  platform::UniqueFd fd;
  // Only a name already taken leads to another try; any other error ends the call at once.
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temporary = stem + temporarySuffix();
    fd.reset(
        ::openat(fd_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return failure(errno);
  }
  if (!fd) return failure(EEXIST);
  int error = 0;
  if (owner_ && ::fchown(fd.get(), owner_->uid, owner_->gid) != 0) error = errno;
  // The mode given to openat is narrowed by the process's umask, so it is set again here to be
  // exactly 0600.
  if (!error && ::fchmod(fd.get(), 0600) != 0) error = errno;
  if (!error) error = writeAll(fd.get(), bytes);
  // Synced before the rename, so that after a crash the final name does not stand for content that
  // never reached the disk.
  if (!error && ::fsync(fd.get()) != 0) error = errno;
  // release gives up ownership first, so the descriptor is not closed a second time by reset or
  // the destructor. The result of close is checked because some file systems report a failed write
  // only then.
  if (!error && ::close(fd.release()) != 0) error = errno;
  // Within one folder the rename is atomic: a reader opening the name gets either the old file or
  // the new one. A link at the target is itself replaced, not followed.
  if (!error && ::renameat(fd_.get(), temporary.c_str(), fd_.get(), target.c_str()) != 0) error = errno;
  if (error) {
    fd.reset();
    ::unlinkat(fd_.get(), temporary.c_str(), 0);
    return failure(error);
  }
  ::fsync(fd_.get());
  return {};
}

ProfileLogFolder::Status ProfileLogFolder::create(std::string_view name, std::string_view bytes) const {
  if (!isPlainName(name)) return failure(EINVAL);
  const std::string entry(name);
  // O_EXCL makes the open the existence test as well: of two callers racing for one name, one gets
  // the file and the other EEXIST.
  platform::UniqueFd fd(
      ::openat(fd_.get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return failure(errno);
  int error = 0;
  if (owner_ && ::fchown(fd.get(), owner_->uid, owner_->gid) != 0) error = errno;
  if (!error && ::fchmod(fd.get(), 0600) != 0) error = errno;
  if (!error) error = writeAll(fd.get(), bytes);
  if (!error && ::close(fd.release()) != 0) error = errno;
  if (error) {
    // Nothing half-made stays behind under the name.
    fd.reset();
    ::unlinkat(fd_.get(), entry.c_str(), 0);
    return failure(error);
  }
  return {};
}

// O_APPEND puts each write at the current end of the file, even with several writers. Bytes beyond
// 64 KiB go out in more than one write, so another writer's lines may land between the pieces.
ProfileLogFolder::Status ProfileLogFolder::append(std::string_view name, std::string_view bytes) const {
  if (!isPlainName(name)) return failure(EINVAL);
  const std::string entry(name);
  platform::UniqueFd fd(
      ::openat(fd_.get(), entry.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return failure(EINVAL);
  if (st.st_nlink != 1) return failure(EMLINK);
  if (st.st_uid != expectedUid()) return failure(EPERM);
  // A failure part of the way leaves the bytes already appended in place; the file is not cut
  // back.
  if (const int error = writeAll(fd.get(), bytes)) return failure(error);
  return {};
}

// flock belongs to the open file, not to the process, and each call opens the file anew, so two
// threads of the daemon also exclude each other.
std::optional<ProfileLogFolder::Lock> ProfileLogFolder::lock(std::string_view name,
                                                             std::chrono::milliseconds timeout,
                                                             Status* status) const {
  if (!isPlainName(name)) {
    report(status, EINVAL);
    return std::nullopt;
  }
  const std::string entry(name);
  // Creating exclusively tells whether this call made the file; only then are its owner and mode
  // set.
  platform::UniqueFd fd(
      ::openat(fd_.get(), entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd) {
    int error = 0;
    if (owner_ && ::fchown(fd.get(), owner_->uid, owner_->gid) != 0) error = errno;
    if (!error && ::fchmod(fd.get(), 0600) != 0) error = errno;
    if (error) {
      report(status, error);
      return std::nullopt;
    }
  } else if (errno == EEXIST) {
    // Someone else's lock file is only locked, never changed: read access is all flock needs.
    fd.reset(::openat(fd_.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // With no descriptor fstat is skipped, so errno still holds the reason from openat, for
    // instance ENOENT when the file vanished in between.
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      report(status, errno);
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      report(status, EINVAL);
      return std::nullopt;
    }
  } else {
    report(status, errno);
    return std::nullopt;
  }

  // Polled rather than blocking: a lock the user's own program never lets go must not hold a daemon thread
  // forever.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is looked at only after a failed try, so even a timeout of 0 gets one attempt.
  // With 12 ms the tries fall at about 0, 5, 10 and 15 ms, and the last one gives up, so the wait
  // can overrun by one sleep.
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      report(status, errno);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      report(status, EWOULDBLOCK);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  report(status, 0);
  // The lock lives as long as this descriptor; closing it lets the next holder in.
  return Lock(std::move(fd));
}

}  // namespace velmor::daemon
