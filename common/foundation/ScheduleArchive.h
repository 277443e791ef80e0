// The shared schedule archive: {"Schedules": [elements]} in a keyed archive. Each element is a schedule
// item or something else (an older class, an array), which every write carries through unchanged and no
// program runs. Every change is one read-change-write under the archive's lock, so writers in several
// threads and programs never lose each other's edits. Stateless; safe to call from any thread.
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
  // The schedule items alone, in archive order.
  static std::vector<VelmorScheduleItem> items(const Entries& entries);

  // Under the lock: the current elements (none for a missing file) go to change, and what it leaves is
  // written back; an item's element keeps the keys this build does not know. false when nothing could be
  // written or change threw.
  static bool update(const std::string& path, const std::function<void(Entries&)>& change);
  // As update, giving up when the lock has not come within lockTimeout (timedOut then says so); change
  // answers whether it changed anything (false: nothing is written). true when the change was written.
  static bool updateWithin(const std::string& path, const std::function<bool(Entries&)>& change,
                           std::chrono::milliseconds lockTimeout, bool* timedOut = nullptr);
  // Replaces the whole archive (tests and the editors' "save").
  static bool write(const std::string& path, const Entries& entries);

  // The index of the element whose item has the same archived fields as item; nullopt when another
  // program changed or removed it.
  static std::optional<std::size_t> find(const Entries& entries, const VelmorScheduleItem& item);

 private:
  static Entries decode(const platform::PlistArray& array);
  static platform::PlistArray encode(const Entries& entries);
};

}  // namespace velmor
