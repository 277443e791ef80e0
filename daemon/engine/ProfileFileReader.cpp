/*
 * Reads a profile's files only after checking who owns them, what they are and how large they are.
 * The calls build on each other: readDictionary uses readPropertyList, that uses readText, and
 * openChecked does the checks for them. The checks look at the open descriptor and readText reads
 * from that same one, so replacing the file at the path in between changes nothing. Failures come
 * back as an empty result with an errno value in the optional error.
 */
#include "daemon/engine/ProfileFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace profile_file_detail {

using platform::UniqueFd;

std::optional<std::string> failWith(int* error, int value) {
  if (error) *error = value;
  return std::nullopt;
}

// Opens the file below home one component at a time, none of them a link.
UniqueFd openBelowHome(const std::string& home, std::string_view relative) {
  // O_PATH is enough for a folder that serves only as the base of the next openat, and needs no
  // read permission on it. Links in the home path itself are followed; the rule against links
  // starts below it.
  UniqueFd folder(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return folder;
  while (true) {
    const std::size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    // An empty part comes from a doubled, leading or trailing slash. It is refused like "." and
    // "..", so each step goes exactly one named level down.
    if (part.empty() || part == "." || part == "..") {
      errno = EINVAL;
      return UniqueFd();
    }
    if (slash == std::string_view::npos) {
      // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the later S_ISREG
      // check then turns the FIFO away.
      return UniqueFd(::openat(folder.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    UniqueFd next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link where a folder should be reads as the link it is.
      if (errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          errno = ELOOP;
      }
      return next;
    }
    folder = std::move(next);
    relative.remove_prefix(slash + 1);
  }
}

// The file opened and checked; an invalid descriptor with error set otherwise.
UniqueFd openChecked(const OperationProfile& profile, const std::string& path,
                     ProfileFileReader::Owners owners, int* error) {
  const auto fail = [error](int value) {
    if (error) *error = value;
    return UniqueFd();
  };
  // A std::string can hold a NUL, but the system calls stop at it and would open a shorter path
  // than the one checked.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return fail(EINVAL);
  const std::string standardized = platform::Paths::standardize(path);
  UniqueFd fd;
  if (!profile.home.empty() && standardized != profile.home &&
      platform::Paths::isInside(standardized, profile.home)) {
    // Cuts off the home and its slash: "/home/u" has 7 characters, so "/home/u/x/y" is cut at 8
    // and leaves "x/y". Home "/" already is the slash, hence 1. The count relies on a home without
    // a trailing slash.
    const std::string_view relative =
        std::string_view(standardized).substr(profile.home == "/" ? 1 : profile.home.size() + 1);
    fd = openBelowHome(profile.home, relative);
  } else {
    fd = platform::SecureFile::openForReading(standardized);
  }
  // errno still belongs to the failed open here, so no other call may come in between.
  if (!fd) return fail(errno);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  const bool ownerAllowed =
      st.st_uid == profile.uid || (owners == ProfileFileReader::Owners::UserOrRoot && st.st_uid == 0);
  // A second hard link could give a file from elsewhere a name in this folder with its owner
  // unchanged, so the owner check alone would not notice. A file already deleted (link count 0) is
  // refused too.
  if (!ownerAllowed || st.st_nlink != 1) return fail(EPERM);
  if (st.st_size > static_cast<off_t>(ProfileFileReader::kMaxBytes)) return fail(EFBIG);
  if (error) *error = 0;
  return fd;
}

}  // namespace profile_file_detail

// The answer holds for the moment of the call, as the descriptor is closed on return. To use the
// contents, call readText, which checks again on the descriptor it reads.
bool ProfileFileReader::isOwnedRegularFile(const OperationProfile& profile, const std::string& path,
                                           Owners owners, int* error) {
  return profile_file_detail::openChecked(profile, path, owners, error).valid();
}

std::optional<std::string> ProfileFileReader::readText(const OperationProfile& profile,
                                                       const std::string& path, Owners owners, int* error) {
  using namespace profile_file_detail;
  UniqueFd fd = openChecked(profile, path, owners, error);
  if (!fd) return std::nullopt;
  // Blocking reads from here: it is a regular file.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  char buffer[8192];
  // A file still growing is read only up to the limit.
  while (bytes.size() <= kMaxBytes) {
    // The last read may overshoot the limit by up to one buffer; that is how the test after the
    // loop tells a file of exactly kMaxBytes, which is accepted, from a longer one.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(error, errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxBytes) return failWith(error, EFBIG);
  if (error) *error = 0;
  return bytes;
}

std::optional<platform::PlistValue> ProfileFileReader::readPropertyList(const OperationProfile& profile,
                                                                        const std::string& path,
                                                                        Owners owners, int* error) {
  const auto bytes = readText(profile, path, owners, error);
  if (!bytes) return std::nullopt;
  auto value = platform::PropertyList::parse(*bytes);
  if (!value) {
    // readText has left 0 in error, so it must be set anew. Bytes that do not parse and, in
    // readDictionary, a list whose top value is no dictionary both give EILSEQ.
    if (error) *error = EILSEQ;
    return std::nullopt;
  }
  return value;
}

std::optional<platform::PlistDict> ProfileFileReader::readDictionary(const OperationProfile& profile,
                                                                     const std::string& path, Owners owners,
                                                                     int* error) {
  auto value = readPropertyList(profile, path, owners, error);
  if (!value) return std::nullopt;
  if (!value->isDict()) {
    if (error) *error = EILSEQ;
    return std::nullopt;
  }
  // The dictionary is moved out of the local value, which spares a copy; isDict above guarantees
  // that asDict has something to point to.
  return std::move(*value->asDict());
}

}  // namespace velmor::daemon
