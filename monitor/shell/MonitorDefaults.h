// The monitor's user defaults: one property list at the resource's "MonitorUserDefaultsFile", which other
// programs read, so every change is written at once, atomically and 0600. `reset` re-reads the file and
// erases nothing. Main thread.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class MonitorDefaults {
 public:
  // path: the defaults file; empty: the resource's.
  explicit MonitorDefaults(std::string path = {});

  std::optional<platform::PlistValue> objectForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  // Sets and writes; false when the file could not be written (the value is kept in memory).
  bool setObject(const std::string& key, platform::PlistValue value);
  // The file as it is now; values set meanwhile by others are taken, nothing is erased.
  void reset();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::PlistDict values_;
};

}  // namespace velmor::monitor
