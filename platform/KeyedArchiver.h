// Keyed archives (the schedule archive among them): an XML property list whose root dictionary maps keys to
// arrays of item dictionaries. Only the program that owns an archive changes it (for the schedule archive,
// the daemon; the users' programs ask the daemon): the file is the writer's, mode 0644, readable by every
// program, and changes happen only under an flock on the sibling "<path>.lock", which is the writer's alone
// (0600), so no other user can hold it. No lock is waited for longer than LockedPlist::kLockTimeout unless
// the caller gives its own time-out. Stateless; safe to call from any thread and from several processes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace platform {

class KeyedArchiver {
 public:
  // The whole archive: a dictionary whose values are arrays; nullopt when the file is missing, unreadable
  // or not such a dictionary (entries that are no array are dropped).
  static std::optional<PlistDict> read(const std::string& path);
  // The array stored under key; nullopt for an empty path, no file, unreadable data or no array there.
  static std::optional<PlistArray> readArray(const std::string& path, std::string_view key);

  // The archive and its lock become this process's to change alone: the archive a new file of its own
  // (mode 0644, every key and item as they were) and the lock file a new private one, so a descriptor
  // another program kept of either guards or changes nothing; scrub may first take out what the archive,
  // readable by all from now on, must not hold. Call once, at start, while no other thread of the process
  // changes the archive. false when a new file could not be put in place.
  static bool claim(const std::string& path, const std::function<void(PlistDict&)>& scrub = {});

  // Waits up to timeout for the lock and lets it go at once: false only when another held it the whole time.
  static bool waitForLock(const std::string& path, std::chrono::milliseconds timeout);

  // Replaces the archive with { key: items } under the lock; false on failure, the old file intact.
  static bool write(const std::string& path, std::string_view key, const PlistArray& items);
  // Under the lock: reads the archive (empty when missing; a damaged file is moved to "<path>.damaged"),
  // hands the array under key (empty when absent) to change, and writes the archive back with the other
  // keys kept. false on failure, or when change throws (nothing is written then).
  static bool update(const std::string& path, std::string_view key,
                     const std::function<void(PlistArray&)>& change);
  // As update, for callers that must not wait long: the lock is given up after lockTimeout (timedOut then
  // says so), and change answers whether it changed anything (false: nothing is written). true when the
  // change was written.
  static bool updateWithin(const std::string& path, std::string_view key,
                           const std::function<bool(PlistArray&)>& change, std::chrono::milliseconds lockTimeout,
                           bool* timedOut = nullptr);

 private:
  static bool changeLocked(const std::string& path, std::string_view key,
                           const std::function<bool(PlistArray&)>& change);
};

}  // namespace platform
