/*
 * Reads and rewrites the array of per-profile dictionaries in one property list, with each change
 * expressed as a callback over the entries in memory. The public writers all funnel into change_,
 * which takes the locks, loads the file, runs the callback and writes the array back only if the
 * callback answers true. A false result therefore covers an empty path, a failed lock, an unusable
 * file, a failed write and also a change that had nothing to do. Plain reads take no lock.
 */
#include "daemon/core/LogoutStateFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "platform/PropertyList.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {
namespace {

std::mutex& writersMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

LogoutStateFile::LogoutStateFile(std::string path) : path_(std::move(path)) {}

std::optional<platform::PlistArray> LogoutStateFile::read() const {
  if (path_.empty()) return std::nullopt;
  platform::PlistFile file = platform::PropertyList::load(path_);
  if (!file.value || !file.value->isArray()) return std::nullopt;
  return std::move(*file.value->asArray());
}

bool LogoutStateFile::update(const std::function<bool(platform::PlistArray&)>& change) const {
  return change_(change, false);
}

// The callback runs with both locks held, so it must not call another writer of this class: the
// mutex is not recursive and the thread would block on itself.
bool LogoutStateFile::change_(const std::function<bool(platform::PlistArray&)>& change, bool createMissing) const {
  if (path_.empty()) return false;
  std::lock_guard lock(writersMutex());
  platform::UniqueFd lockFile(
      ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Blocks until the lock is free. The lock ends when lockFile closes at return, so it covers the
  // load, the change and the write together.
  if (!lockFile || ::flock(lockFile.get(), LOCK_EX) != 0) return false;
  auto entries = read();
  // Only a file that does not exist starts as an empty array. One that exists but holds no array
  // stays untouched and the call fails, so its content is not overwritten.
  if (!entries && createMissing && ::access(path_.c_str(), F_OK) != 0) entries = platform::PlistArray{};
  if (!entries) return false;
  if (!change(*entries)) return false;
  return platform::PropertyList::writeFile(path_, platform::PlistValue(std::move(*entries)), 0600);
}

bool LogoutStateFile::ensureEntryFor(std::string_view userName) const {
  return change_(
      [&](platform::PlistArray& entries) {
        for (const auto& entry : entries)
          if (const auto* dict = entry.asDict(); dict && dict->count("UserName") &&
                                                 dict->at("UserName").stringValue() == userName)
            return false;
        platform::PlistDict entry;
        for (const char* key : {"BackupProgressState", "LoginState", "LogoutState"}) entry.emplace(key, false);
        entry.emplace("UserName", std::string(userName));
        entries.emplace_back(std::move(entry));
        return true;
      },
      true);
}

bool LogoutStateFile::clearBackupProgressStates() const {
  return update([](platform::PlistArray& entries) {
    bool changed = false;
    for (auto& entry : entries) {
      platform::PlistDict* dict = entry.asDict();
      if (!dict) continue;
      auto it = dict->find("BackupProgressState");
      // An absent mark or one that is already false does not count as a change, so a file with
      // nothing to clear is not rewritten.
      if (it != dict->end() && it->second.boolValue(false)) {
        it->second = false;
        changed = true;
      }
    }
    return changed;
  });
}

bool LogoutStateFile::removeSessionsOfVelmorUser(std::string_view velmorUserName,
                                                 std::vector<std::string>* taken) const {
  return update([&](platform::PlistArray& entries) {
    bool changed = false;
    for (auto& entry : entries) {
      platform::PlistDict* dict = entry.asDict();
      if (!dict || !dict->count("Session")) continue;
      auto user = dict->find("VelmorUser");
      if (user == dict->end() || user->second.stringValue() != velmorUserName) continue;
      // Copied before the erase below, which destroys the value. The list is appended to and
      // filled before the file is written, so the return value tells whether the removal was
      // stored.
      if (taken) taken->push_back(dict->at("Session").stringValue());
      dict->erase("VelmorUser");
      dict->erase("Session");
      changed = true;
    }
    return changed;
  });
}

}  // namespace velmor::daemon
