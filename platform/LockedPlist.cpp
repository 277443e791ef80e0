#include "platform/LockedPlist.h"

#include <algorithm>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace platform {

namespace {
constexpr const char* kSharedGroupName = "velmor";
}  // namespace

std::optional<gid_t> LockedPlist::sharedGroup() {
  std::vector<char> buf(4096);
  group gr{};
  group* found = nullptr;
  while (getgrnam_r(kSharedGroupName, &gr, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!found) return std::nullopt;
  return found->gr_gid;
}

LockedPlist::Lock::Lock(const std::string& path, unsigned mode, std::chrono::milliseconds timeout) {
  open(path, mode);
  if (!fd_) return;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Short waits first: a lock held for a moment by another writer is had again at once.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut_ = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (timedOut_)
    std::fprintf(stderr, "The lock %s.lock stayed held by another program; given up\n", path.c_str());
  else
    std::fprintf(stderr, "Cannot lock %s.lock: %s\n", path.c_str(), SecureFile::Status{errno}.message().c_str());
  fd_.reset();
}

void LockedPlist::Lock::open(const std::string& path, unsigned mode) {
  const std::string lockPath = path + ".lock";
  fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd_) {
    std::fprintf(stderr, "Cannot open the lock file %s: %s\n", lockPath.c_str(),
                 SecureFile::Status{errno}.message().c_str());
    return;
  }
  // Let the other side open it too when the mode lets a group in; never retouch a file that is not ours
  // or has other links.
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
    if ((mode & 070) != 0)
      if (const auto gid = sharedGroup()) (void)!::fchown(fd_.get(), static_cast<uid_t>(-1), *gid);
    ::fchmod(fd_.get(), mode);
  }
}

bool LockedPlist::writeLocked(const std::string& path, const PlistValue& value, const Options& options) {
  const std::string xml = PropertyList::toXml(value);
  if (xml.empty()) return false;
  std::optional<SecureFile::Owner> owner;
  // The group lets the other side (root or a user's program) keep changing the file.
  if (options.sharedGroup)
    if (const auto gid = sharedGroup()) owner = SecureFile::Owner{::geteuid(), *gid};
  auto status = SecureFile::writeAtomically(path, xml, options.mode, owner);
  if (!status.ok() && owner) status = SecureFile::writeAtomically(path, xml, options.mode);
  if (!status.ok())
    std::fprintf(stderr, "Cannot write %s: %s\n", path.c_str(), status.message().c_str());
  return status.ok();
}

std::optional<PlistDict> LockedPlist::read(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return PropertyList::readDictionary(path);
}

bool LockedPlist::update(const std::string& path, const std::function<void(PlistDict&)>& change,
                         const Options& options) {
  if (path.empty()) return false;
  // A change only to a file that exists needs no lock file beside a missing one (nor a folder for it).
  struct stat st {};
  if (!options.createWhenMissing && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  Lock lock(path, options.mode);
  if (!lock.held()) return false;
  PlistFile file = PropertyList::load(path);
  const bool missing = file.problem == PlistFile::Problem::Missing;
  if (missing && !options.createWhenMissing) return true;
  std::optional<PlistDict> existing;
  if (file.value && file.value->isDict()) existing = std::move(*file.value->asDict());
  if (!existing && !missing) {
    if (!options.createWhenMissing) return false;
    // Start afresh, but keep the damaged file for inspection rather than overwrite it.
    const std::string aside = path + ".damaged";
    if (::rename(path.c_str(), aside.c_str()) != 0) return false;
    std::fprintf(stderr, "%s is damaged; it was moved to %s and a new one started\n", path.c_str(), aside.c_str());
  }
  const bool isNew = !existing;
  PlistDict root = existing ? std::move(*existing) : PlistDict{};
  const PlistDict before = root;
  try {
    change(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The change to %s failed: %s\n", path.c_str(), e.what());
    return false;
  } catch (...) {
    std::fprintf(stderr, "The change to %s failed\n", path.c_str());
    return false;
  }
  if (!isNew && root == before) return true;
  return writeLocked(path, PlistValue(std::move(root)), options);
}

}  // namespace platform
