/*
 * Copies a zip file to its destination path and tells a delegate how it went; a step that is not a
 * transfer returns at once. The queue enters through main(), which calls performTranfer(), and
 * that runs copyFile() up to three times, clearing another obstacle before each new try. Failures
 * travel as errno values and turn into text in performTranfer(). The fields have no lock, so the
 * setters and waitFor() belong before the step is queued.
 */
#include "daemon/legacy/WifrArididUnarchiverOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

// Copies source over target (made anew in its folder, never through a link); 0 or the errno value.
int copyFile(const std::string& source, const std::string& target) {
  platform::SecureFile::Status status;
  const auto in = platform::SecureFile::openForReading(source, &status);
  if (!in) return status.error;
  struct stat info {};
  // The open descriptor is examined, not the path, so the kind checked belongs to the very file
  // that is read.
  if (::fstat(in.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  const auto out = platform::SecureFile::createInFolder(platform::Paths::parent(target),
                                                        platform::Paths::lastComponent(target), 0600, std::nullopt,
                                                        &status);
  if (!out) return status.error;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    // write() may take fewer bytes than asked: of 65,536 bytes it may take 40,000, and the next
    // call offers the other 25,536 from offset 40,000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
  // Some write errors show up only when the data is forced out, so success is reported only after
  // fsync() returned 0.
  return ::fsync(out.get()) == 0 ? 0 : errno;
}

}  // namespace

WifrArididUnarchiverOperation::WifrArididUnarchiverOperation(const std::string& zipFileName,
                                                             const std::string& location)
    : zipFilePath_(platform::Paths::standardize(zipFileName)), locationPath_(platform::Paths::standardize(location)) {}

void WifrArididUnarchiverOperation::waitFor(const std::shared_ptr<WifrArididUnarchiverOperation>& earlier) {
  if (!earlier) return;
  waitsFor_ = earlier->unArchiverCount();
  addDependency(earlier);
}

void WifrArididUnarchiverOperation::stopUnarchiving() {
  if (!isTransfer_) cancel();
}

bool WifrArididUnarchiverOperation::createFolders(const std::string& path) {
  const std::string standard = platform::Paths::standardize(path);
  if (standard.empty() || standard.front() != '/') return false;
  std::string prefix;
  std::size_t from = 1;
  while (from <= standard.size()) {
    // For "/a/b" the first round makes "/a"; the second finds no further slash, takes the size as
    // the end and makes "/a/b".
    const std::size_t slash = std::min(standard.find('/', from), standard.size());
    prefix += "/" + standard.substr(from, slash - from);
    from = slash + 1;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes for a plain file, so the end result is looked at; stat() follows links, and
  // a link to a folder passes.
  struct stat info {};
  return ::stat(standard.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WifrArididUnarchiverOperation::performTranfer(std::string& error) {
  std::optional<platform::FileIdentity> identity;
  if (user_ && user_->uid != 0) {
    identity.emplace(*user_);
    if (!identity->ok()) {
      error = std::strerror(identity->error());
      return false;
    }
  }
  int failure = copyFile(zipFilePath_, locationPath_);
  if (failure != 0) {
    // The result can be ignored: if the folders are still missing, the next copy fails with its
    // own error.
    createFolders(platform::Paths::parent(locationPath_));
    failure = copyFile(zipFilePath_, locationPath_);
  }
  if (failure != 0) {
    // What stands in the way goes (the link itself, never what it points to), with the user's rights.
    const auto removed = platform::SecureFile::remove(locationPath_);
    failure = removed ? copyFile(zipFilePath_, locationPath_) : removed.error;
  }
  if (failure != 0) error = std::strerror(failure);
  return failure == 0;
}

void WifrArididUnarchiverOperation::main() {
  if (isCancelled() || !isTransfer_) return;
  std::string error;
  const bool copied = performTranfer(error);
  // A cancel during the copy silences the report, though the zip may already be in place.
  if (isCancelled()) return;
  const auto delegate = delegate_.lock();
  if (!delegate) return;
  if (copied) {
    delegate->didFinishTransferForFile(locationPath_);
  } else {
    delegate->didFailToTransferForFile(locationPath_, error);
  }
}

}  // namespace velmor::daemon
