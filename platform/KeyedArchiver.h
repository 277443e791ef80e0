// Keyed archives shared by the daemon and the users' programs (the schedule archive among them): an XML
// property list whose root dictionary maps keys to arrays of item dictionaries. Changes happen only under
// an flock on the sibling "<path>.lock" and replace the file atomically, group "velmor" and mode 0660.
// Stateless; safe to call from any thread and from several processes at once.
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
