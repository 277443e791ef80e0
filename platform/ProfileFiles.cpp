#include "platform/ProfileFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace profile_files_detail {

// The path below the home as its components; empty when path is not strictly inside it.
std::optional<std::vector<std::string>> componentsBelowHome(const ProfileFiles::Profile& profile,
                                                            const std::string& path) {
  if (profile.home.empty() || profile.home.front() != '/' || path.empty() || path.front() != '/' ||
      path.find('\0') != std::string::npos)
    return std::nullopt;
  const std::string standardized = Paths::standardize(path);
  if (standardized == profile.home || !Paths::isInside(standardized, profile.home)) return std::nullopt;
  std::string_view rest = std::string_view(standardized).substr(profile.home == "/" ? 1 : profile.home.size() + 1);
  std::vector<std::string> parts;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.push_back(std::move(part));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

bool ownerAllowed(const struct stat& st, const ProfileFiles::Profile& profile) {
  return st.st_uid == profile.uid || st.st_uid == 0;
}

// Opens (and with create, makes) the folder chain below the home without following links.
UniqueFd openFolders(const ProfileFiles::Profile& profile, const std::vector<std::string>& parts, bool create,
                     int& error) {
  UniqueFd folder(::open(profile.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    error = errno;
    return folder;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    UniqueFd next(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(folder.get(), name, 0700) != 0 && errno != EEXIST) {
        error = errno;
        return UniqueFd();
      }
      next.reset(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat made {};
      if (next && ::fstat(next.get(), &made) == 0 && made.st_uid == ::geteuid() && made.st_uid != profile.uid)
        (void)!::fchown(next.get(), profile.uid, profile.gid);
    }
    if (!next) {
      error = errno;
      struct stat st {};
      if (error == ENOTDIR && ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        error = ELOOP;
      return UniqueFd();
    }
    struct stat st {};
    if (::fstat(next.get(), &st) != 0 || !ownerAllowed(st, profile)) {
      error = EPERM;
      return UniqueFd();
    }
    folder = std::move(next);
  }
  error = 0;
  return folder;
}

}  // namespace profile_files_detail

std::optional<ProfileFiles::Profile> ProfileFiles::forUser(std::string_view user) {
  const auto home = Paths::homeDirectoryForUser(user);
  const auto ids = Paths::idsForUser(user);
  if (!home || !ids || home->empty()) return std::nullopt;
  return Profile{Paths::standardize(*home), ids->first, ids->second};
}

std::optional<std::string> ProfileFiles::readText(const Profile& profile, const std::string& path, int* error) {
  using namespace profile_files_detail;
  auto fail = [error](int value) -> std::optional<std::string> {
    if (error) *error = value;
    return std::nullopt;
  };
  const auto parts = componentsBelowHome(profile, path);
  if (!parts) return fail(EINVAL);
  int code = 0;
  UniqueFd folder = openFolders(profile, *parts, false, code);
  if (!folder) return fail(code);
  UniqueFd fd(::openat(folder.get(), parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  if (!ownerAllowed(st, profile) || st.st_nlink != 1) return fail(EPERM);
  if (st.st_size > static_cast<off_t>(kMaxBytes)) return fail(EFBIG);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  char buffer[8192];
  while (bytes.size() <= kMaxBytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxBytes) return fail(EFBIG);
  if (error) *error = 0;
  return bytes;
}

std::optional<PlistDict> ProfileFiles::readDictionary(const Profile& profile, const std::string& path, int* error) {
  const auto bytes = readText(profile, path, error);
  if (!bytes) return std::nullopt;
  auto value = PropertyList::parse(*bytes);
  if (!value || !value->isDict()) {
    if (error) *error = EILSEQ;
    return std::nullopt;
  }
  return std::move(*value->asDict());
}

int ProfileFiles::writeAtomically(const Profile& profile, const std::string& path, std::string_view bytes) {
  using namespace profile_files_detail;
  const auto parts = componentsBelowHome(profile, path);
  if (!parts) return EINVAL;
  int code = 0;
  UniqueFd folder = openFolders(profile, *parts, true, code);
  if (!folder) return code;
  const std::string& name = parts->back();
  struct stat existing {};
  if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(existing.st_mode))
    return S_ISLNK(existing.st_mode) ? ELOOP : EINVAL;
  std::random_device random;
  std::string temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temporary = "." + name + "." + std::to_string(random()) + ".tmp";
    fd.reset(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) return errno;
  }
  if (!fd) return EEXIST;
  auto abandon = [&](int value) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return value;
  };
  if (::geteuid() == 0 && ::fchown(fd.get(), profile.uid, profile.gid) != 0) return abandon(errno);
  if (::fchmod(fd.get(), 0600) != 0) return abandon(errno);
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(n < 0 ? errno : EIO);
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) return abandon(errno);
  return 0;
}

ProfileFiles::Lock ProfileFiles::lock(const Profile& profile, const std::string& path,
                                      std::chrono::milliseconds timeout) {
  using namespace profile_files_detail;
  Lock lock;
  const auto parts = componentsBelowHome(profile, path);
  if (!parts) {
    lock.error_ = EINVAL;
    return lock;
  }
  std::vector<std::string> lockParts = *parts;
  lockParts.back() += ".lock";
  int code = 0;
  UniqueFd folder = openFolders(profile, lockParts, true, code);
  if (!folder) {
    lock.error_ = code;
    return lock;
  }
  const char* name = lockParts.back().c_str();
  UniqueFd fd(::openat(folder.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd) {
    // Made here: the user's, so that the user's programs open it as they always did.
    if ((::geteuid() == 0 && ::fchown(fd.get(), profile.uid, profile.gid) != 0) || ::fchmod(fd.get(), 0600) != 0) {
      lock.error_ = errno;
      ::unlinkat(folder.get(), name, 0);
      return lock;
    }
  } else if (errno == EEXIST) {
    // Someone's lock file is only locked, never written: read access is all flock needs.
    fd.reset(::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      lock.error_ = errno;
      return lock;
    }
    if (!S_ISREG(st.st_mode) || !ownerAllowed(st, profile) || st.st_nlink != 1) {
      lock.error_ = S_ISREG(st.st_mode) ? EPERM : EINVAL;
      return lock;
    }
  } else {
    lock.error_ = errno;
    return lock;
  }
  // Polled, short waits first: a lock held for a moment by the user's program is had again at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      lock.error_ = errno;
      return lock;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  lock.fd_ = std::move(fd);
  return lock;
}

}  // namespace platform
