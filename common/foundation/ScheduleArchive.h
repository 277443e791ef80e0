// The shared schedule archive: {"Schedules": [elements]} in a keyed archive. Each element is a schedule
// item or something else (an older class, an array), which every write carries through unchanged and no
// program runs. Every program reads it; only the daemon writes it (the desktop programs send it their
// changes, ScheduleChangeRequest). Every change is one read-change-write under the archive's lock, so the
// daemon's threads never lose each other's edits, and no lock is waited for without end. Stateless; safe
// to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"
#include "platform/PlistValue.h"

namespace velmor {

class ScheduleArchive {
 public:
  static constexpr const char* kRootKey = "Schedules";

  // One element as stored; item is set for a schedule item.
  struct Entry {
    platform::PlistValue raw;
    std::optional<VelmorScheduleItem> item;

    static Entry of(const VelmorScheduleItem& item);
  };
  using Entries = std::vector<Entry>;

  // The elements; nullopt for no path, no file or a file that holds no such archive.
  static std::optional<Entries> read(const std::string& path);
  // The element as a write stores it: an item's archive form over its stored keys, anything else as it is.
  static platform::PlistValue element(const Entry& entry);
  // The schedule items alone, in archive order.
  static std::vector<VelmorScheduleItem> items(const Entries& entries);

  // The archive and its lock become this process's alone to change (KeyedArchiver::claim), and no element
  // keeps a password.
  static bool claim(const std::string& path);
  // Waits up to timeout for the archive's lock and lets it go at once: false only when another held it the
  // whole time.
  static bool waitForLock(const std::string& path, std::chrono::milliseconds timeout);

  // Under the lock: the current elements (none for a missing file) go to change, and what it leaves is
  // written back; an item's element keeps the keys this build does not know. false when nothing could be
  // written, the lock did not come within LockedPlist::kLockTimeout, or change threw.
  static bool update(const std::string& path, const std::function<void(Entries&)>& change);
  // As update, giving up when the lock has not come within lockTimeout (timedOut then says so); change
  // answers whether it changed anything (false: nothing is written). true when the change was written.
  static bool updateWithin(const std::string& path, const std::function<bool(Entries&)>& change,
                           std::chrono::milliseconds lockTimeout, bool* timedOut = nullptr);
  // Replaces the whole archive (tests).
  static bool write(const std::string& path, const Entries& entries);

  // The index of the element whose item has the same archived fields as item; nullopt when another
  // program changed or removed it.
  static std::optional<std::size_t> find(const Entries& entries, const VelmorScheduleItem& item);

 private:
  static Entries decode(const platform::PlistArray& array);
  static platform::PlistArray encode(const Entries& entries);
};

}  // namespace velmor
