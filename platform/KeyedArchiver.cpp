#include "platform/KeyedArchiver.h"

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

// Files that the daemon and the users' programs all change: owner, group "velmor", nobody else.
constexpr const char* kSharedGroup = "velmor";
constexpr unsigned kSharedMode = 0660;

std::optional<gid_t> sharedGroup() {
  std::vector<char> buf(4096);
  group gr{};
  group* found = nullptr;
  while (getgrnam_r(kSharedGroup, &gr, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!found) return std::nullopt;
  return found->gr_gid;
}

// Holds the exclusive flock on "<path>.lock" for its lifetime.
class ArchiveLock {
 public:
  explicit ArchiveLock(const std::string& path) {
    const std::string lockPath = path + ".lock";
    fd_.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kSharedMode));
    if (!fd_) {
      std::fprintf(stderr, "Cannot open the lock file %s: %s\n", lockPath.c_str(),
                   SecureFile::Status{errno}.message().c_str());
      return;
    }
    // Let the other side open it too; never retouch a file that is not ours or has other links.
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
      if (const auto gid = sharedGroup()) (void)!::fchown(fd_.get(), static_cast<uid_t>(-1), *gid);
      ::fchmod(fd_.get(), kSharedMode);
    }
    int rc;
    while ((rc = ::flock(fd_.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      std::fprintf(stderr, "Cannot lock %s: %s\n", lockPath.c_str(), SecureFile::Status{errno}.message().c_str());
      fd_.reset();
    }
  }
  bool held() const { return fd_.valid(); }

 private:
  SecureFile::Fd fd_;  // closing it releases the lock
};

bool writeLocked(const std::string& path, const PlistDict& root) {
  const std::string xml = PropertyList::toXml(PlistValue(root));
  if (xml.empty()) return false;
  std::optional<SecureFile::Owner> owner;
  // The group lets the other side (root or a user's program) keep changing the file.
  if (const auto gid = sharedGroup()) owner = SecureFile::Owner{::geteuid(), *gid};
  auto status = SecureFile::writeAtomically(path, xml, kSharedMode, owner);
  if (!status.ok() && owner) status = SecureFile::writeAtomically(path, xml, kSharedMode);
  if (!status.ok())
    std::fprintf(stderr, "Cannot write the archive %s: %s\n", path.c_str(), status.message().c_str());
  return status.ok();
}

}  // namespace

std::optional<PlistDict> KeyedArchiver::read(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto root = PropertyList::readDictionary(path);
  if (!root) return std::nullopt;
  for (auto it = root->begin(); it != root->end();) {
    if (it->second.isArray())
      ++it;
    else
      it = root->erase(it);
  }
  return root;
}

std::optional<PlistArray> KeyedArchiver::readArray(const std::string& path, std::string_view key) {
  auto root = read(path);
  if (!root) return std::nullopt;
  auto it = root->find(std::string(key));
  if (it == root->end()) return std::nullopt;
  return std::move(*it->second.asArray());
}

bool KeyedArchiver::write(const std::string& path, std::string_view key, const PlistArray& items) {
  if (path.empty()) return false;
  ArchiveLock lock(path);
  if (!lock.held()) return false;
  return writeLocked(path, PlistDict{{std::string(key), PlistValue(items)}});
}

bool KeyedArchiver::update(const std::string& path, std::string_view key,
                           const std::function<void(PlistArray&)>& change) {
  if (path.empty()) return false;
  ArchiveLock lock(path);
  if (!lock.held()) return false;
  // The raw dictionary, so keys this caller does not know survive the rewrite.
  auto existing = PropertyList::readDictionary(path);
  struct stat st {};
  if (!existing && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Start afresh, but keep the damaged file for inspection rather than overwrite it.
    const std::string aside = path + ".damaged";
    if (::rename(path.c_str(), aside.c_str()) == 0)
      std::fprintf(stderr, "The archive %s is damaged; it was moved to %s and a new one started\n", path.c_str(),
                   aside.c_str());
  }
  PlistDict root = existing ? std::move(*existing) : PlistDict{};
  PlistValue& slot = root[std::string(key)];
  if (!slot.isArray()) slot = PlistValue(PlistArray{});
  try {
    change(*slot.asArray());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The change to the archive %s failed: %s\n", path.c_str(), e.what());
    return false;
  } catch (...) {
    std::fprintf(stderr, "The change to the archive %s failed\n", path.c_str());
    return false;
  }
  return writeLocked(path, root);
}

}  // namespace platform
