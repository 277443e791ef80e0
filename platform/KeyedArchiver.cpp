#include "platform/KeyedArchiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

// The archive is written by its owner alone and read by every program; its lock is the owner's alone.
constexpr unsigned kArchiveMode = 0644;
constexpr unsigned kLockMode = 0600;

bool writeLocked(const std::string& path, const PlistDict& root) {
  return LockedPlist::writeLocked(path, PlistValue(root),
                                  LockedPlist::Options{.mode = kArchiveMode, .sharedGroup = false});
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

bool KeyedArchiver::claim(const std::string& path, const std::function<void(PlistDict&)>& scrub) {
  if (path.empty()) return false;
  // The archive keeps its content in a new file of the writer's, so a descriptor another program kept of
  // the old one writes into nothing that is read; one that is no property list only changes hands.
  PlistFile file = PropertyList::load(path);
  if (file.value && file.value->isDict()) {
    if (scrub) scrub(*file.value->asDict());
    if (!writeLocked(path, *file.value->asDict())) return false;
  } else if (UniqueFd archive(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); archive) {
    struct stat st {};
    if (::fstat(archive.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
      (void)!::fchown(archive.get(), ::geteuid(), ::getegid());
      ::fchmod(archive.get(), kArchiveMode);
    }
  }
  // Whatever stands there (a lock another program opened before its mode was narrowed, a link) is
  // replaced, not followed or changed: a descriptor of the old one guards nothing from now on.
  const std::string lockPath = path + ".lock";
  const std::string fresh = lockPath + ".new";
  ::unlink(fresh.c_str());
  UniqueFd made(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode));
  if (!made || ::fchmod(made.get(), kLockMode) != 0 || ::rename(fresh.c_str(), lockPath.c_str()) != 0) {
    std::fprintf(stderr, "Cannot make the lock of %s private: %s\n", path.c_str(),
                 SecureFile::Status{errno}.message().c_str());
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

bool KeyedArchiver::waitForLock(const std::string& path, std::chrono::milliseconds timeout) {
  if (path.empty()) return true;
  const LockedPlist::Lock lock(path, kLockMode, timeout);
  return !lock.timedOut();
}

bool KeyedArchiver::write(const std::string& path, std::string_view key, const PlistArray& items) {
  if (path.empty()) return false;
  LockedPlist::Lock lock(path, kLockMode);
  if (!lock.held()) return false;
  return writeLocked(path, PlistDict{{std::string(key), PlistValue(items)}});
}

bool KeyedArchiver::update(const std::string& path, std::string_view key,
                           const std::function<void(PlistArray&)>& change) {
  if (path.empty()) return false;
  LockedPlist::Lock lock(path, kLockMode);
  if (!lock.held()) return false;
  return changeLocked(path, key, [&](PlistArray& array) {
    change(array);
    return true;
  });
}

bool KeyedArchiver::updateWithin(const std::string& path, std::string_view key,
                                 const std::function<bool(PlistArray&)>& change, std::chrono::milliseconds lockTimeout,
                                 bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (path.empty()) return false;
  LockedPlist::Lock lock(path, kLockMode, lockTimeout);
  if (!lock.held()) {
    if (timedOut) *timedOut = lock.timedOut();
    return false;
  }
  return changeLocked(path, key, change);
}

bool KeyedArchiver::changeLocked(const std::string& path, std::string_view key,
                                 const std::function<bool(PlistArray&)>& change) {
  // The raw dictionary, so keys this caller does not know survive the rewrite.
  auto existing = PropertyList::readDictionary(path);
  struct stat st {};
  const bool damaged = !existing && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  PlistDict root = existing ? std::move(*existing) : PlistDict{};
  PlistValue& slot = root[std::string(key)];
  if (!slot.isArray()) slot = PlistValue(PlistArray{});
  try {
    if (!change(*slot.asArray())) return false;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The change to the archive %s failed: %s\n", path.c_str(), e.what());
    return false;
  } catch (...) {
    std::fprintf(stderr, "The change to the archive %s failed\n", path.c_str());
    return false;
  }
  if (damaged) {
    // Start afresh, but keep the damaged file for inspection rather than overwrite it.
    const std::string aside = path + ".damaged";
    if (::rename(path.c_str(), aside.c_str()) == 0)
      std::fprintf(stderr, "The archive %s is damaged; it was moved to %s and a new one started\n", path.c_str(),
                   aside.c_str());
  }
  return writeLocked(path, root);
}

}  // namespace platform
