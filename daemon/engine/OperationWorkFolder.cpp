/*
 * Creates, steers through and removes the work folder of one operation. Folder changes first
 * obtain a descriptor of the parent from walkFolderChain and then act on a single name inside it,
 * so the path is not resolved again between check and change. The control files go through
 * replaceFile. createOperationSupportPaths empties the folder, so a cancel or bandwidth value
 * written before it is lost.
 */
#include "daemon/engine/OperationWorkFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/Paths.h"

namespace velmor::daemon {

using platform::SecureFile;

namespace detail_work_folder {

// Empty parts are dropped: "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace detail_work_folder

using namespace detail_work_folder;

// A type other than 0 and 1, negative ones included, counts as a restore. User folder "/h/u" with
// type 0 gives "/h/u/Operation/Backup/"; the closing slash matters, because file names are
// appended to path_ directly. searchPath_ stays empty for a backup, and remove() relies on that.
OperationWorkFolder::OperationWorkFolder(std::string userFolder, int operationType,
                                         std::optional<SecureFile::Owner> owner)
    : userFolder_(std::move(userFolder)),
      isRestore_(operationType != 0 && operationType != 1),
      owner_(owner) {
  const std::string operationFolder = platform::Paths::join(userFolder_, "Operation");
  path_ = withSlash(platform::Paths::join(operationFolder, isRestore_ ? "Restore" : "Backup"));
  if (isRestore_) searchPath_ = withSlash(platform::Paths::join(operationFolder, "RestoreSearch"));
}

platform::UniqueFd OperationWorkFolder::walkFolderChain(const std::string& path,
                                                        std::optional<SecureFile::Owner> owner, bool create,
                                                        SecureFile::Status& status) {
  // Cleared first, so that an error left from the caller's previous step is not taken for this
  // one's.
  status = {};
  if (path.empty() || path.front() != '/') {
    status.error = EINVAL;
    return {};
  }
  for (const std::string& name : components(path)) {
    // ".." would climb out of the folder just checked, and createFolderChain's text result could
    // not mirror it. The whole component is compared, so a name such as "a..b" passes.
    if (name == "..") {
      status.error = EINVAL;
      return {};
    }
  }
  // One descriptor from "/" down, each step inside the folder opened before: a link or folder swapped in
  // after a step never redirects the next one.
  if (create) return SecureFile::makeFolders(path, 0700, owner, &status);
  return SecureFile::openFolder(path, &status);
}

std::optional<std::string> OperationWorkFolder::createFolderChain(const std::string& path,
                                                                  std::optional<SecureFile::Owner> owner,
                                                                  SecureFile::Status& status) {
  // The descriptor is closed again at once; the caller gets only a path, and a later change by
  // that path needs its own walk.
  if (!walkFolderChain(path, owner, true, status)) return std::nullopt;
  std::string folder;
  // Rebuilt from the components: "/a/./b//c/" comes back as "/a/b/c".
  for (const std::string& name : components(path))
    if (name != ".") folder += "/" + name;
  return folder.empty() ? std::string("/") : folder;
}

SecureFile::Status OperationWorkFolder::createDirectoryForTempFiles(const std::string& path,
                                                                    std::optional<SecureFile::Owner> owner) {
  // The class's own paths end in "/"; without trimming, the split into parent and last name would
  // not be certain to fall before the folder's name. A lone "/" is kept.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::string name = platform::Paths::lastComponent(trimmed);
  SecureFile::Status status;
  // This descriptor is held over both the removal and the creation, so both happen in the same
  // folder even if a folder above is renamed meanwhile.
  const platform::UniqueFd parent = walkFolderChain(platform::Paths::parent(trimmed), owner, true, status);
  if (!parent) return status;
  // Nothing there (ENOENT) is the normal first run. Any other failure ends here, before a new
  // folder is tried over the remains.
  if (const auto removed = SecureFile::removeInFolder(parent.get(), name);
      !removed && removed.error != ENOENT)
    return removed;
  return SecureFile::createFolderInFolder(parent.get(), name, 0700, owner);
}

bool OperationWorkFolder::createOperationSupportPaths(std::string& error) {
  // There is no rollback: when the work folder fails afterwards, the new search folder stays until
  // remove() or the next run.
  if (isRestore_) {
    if (const auto status = createDirectoryForTempFiles(searchPath_, owner_); !status) {
      error = "cannot create " + searchPath_ + ": " + status.message();
      return false;
    }
  }
  if (const auto status = createDirectoryForTempFiles(path_, owner_); !status) {
    error = "cannot create " + path_ + ": " + status.message();
    return false;
  }
  return true;
}

bool OperationWorkFolder::replaceFile(std::string_view name, std::string_view text) const {
  const std::string file = path_ + std::string(name);
  auto status = SecureFile::writeAtomically(file, text, 0600, owner_);
  // One retry only. The removal's result is not looked at, since the second write fails anyway if
  // the name is still blocked.
  if (status.error == ELOOP || status.error == EISDIR) {
    // Something planted at the name: remove it (a link itself, not its target) and write again.
    SecureFile::remove(file);
    status = SecureFile::writeAtomically(file, text, 0600, owner_);
  }
  return status.ok();
}

bool OperationWorkFolder::writeCancelStatusInPlist(bool cancel) {
  return replaceFile(kCancelFileName, cancel ? kCancelValue : kRunningValue);
}

bool OperationWorkFolder::writeBandwidthThrottleValue(std::string_view value) {
  return replaceFile(kBandwidthFileName, value);
}

std::optional<double> OperationWorkFolder::readBandwidthThrottleValue() const {
  // The folder is the user's: whatever stands at the name is read no further than a number needs.
  const SecureFile::Fd fd = SecureFile::openForReading(bandwidthFilePath());
  struct stat st {};
  // The check is made on the open descriptor, so the file tested is the file read.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char buffer[64];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  const std::string text(buffer, static_cast<std::size_t>(n));
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno only on a range error and never clears it, so an old ERANGE would look like
  // a new one.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // "-1" with a newline gives -1 and "50 x" gives 50, as trailing text is ignored; "abc" moves no
  // pointer and "1e999" overflows, so both give nullopt.
  if (end == begin || errno == ERANGE) return std::nullopt;
  return value;
}

// Best effort: failures are not reported, and a folder already gone is no problem. The walk runs
// with create false, so cleaning up never makes the missing parents.
void OperationWorkFolder::remove() {
  auto removeFolder = [](const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    SecureFile::Status status;
    // Only inside a checked chain: a link planted above the folder must not lead the removal elsewhere.
    const platform::UniqueFd parent =
        walkFolderChain(platform::Paths::parent(trimmed), std::nullopt, false, status);
    if (parent) SecureFile::removeInFolder(parent.get(), platform::Paths::lastComponent(trimmed));
  };
  removeFolder(path_);
  if (!searchPath_.empty()) removeFolder(searchPath_);
}

}  // namespace velmor::daemon
