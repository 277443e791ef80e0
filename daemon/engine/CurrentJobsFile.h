// The CurrentJobs file: a property list keyed by account that tells the application and the monitor what
// runs. An account's value is an array of CurrentJobEntry dictionaries (the coordinator's layout) or a
// dictionary job type -> profile (the older job map's layout). Only the daemon writes it: root-owned, mode
// 0644, replaced whole and atomically, never through a link. Every read-modify-write in the process holds
// one process-wide lock, so the coordinator's and the older job map's changes never lose each other.
// A missing or unreadable file reads as empty; a write that fails is traced and leaves the old file, unless
// no job is left: the file is removed then.
// Safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "daemon/engine/CurrentJobEntry.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class CurrentJobsFile {
 public:
  // The daemon's file: the resource value "CurrentJobs", standardized; empty when that is no absolute path.
  static std::string defaultPath();

  explicit CurrentJobsFile(std::string path = defaultPath());

  const std::string& path() const { return path_; }

  // The whole file.
  platform::PlistDict read() const;

  // Appends the entry to the account's array. A value of the account in the older layout is replaced.
  bool addJob(std::string_view account, const CurrentJobEntry& entry);
  // Removes the account's first entry of that detailed type (for 9, a Wi-Fi disk backup, also of 8, the type
  // it was entered with), whatever its profile, together with every entry equal to it; an account left
  // without entries leaves the file. A value in the older layout is left alone.
  bool removeJob(std::string_view account, std::int64_t operationDetailedType);

  // Any other read-modify-write, under the same lock: change gets the whole file and edits it in place.
  // The file is created when missing; a change that changes nothing in a file that is there writes
  // nothing. False when it could not be written.
  bool update(const std::function<void(platform::PlistDict&)>& change);

 private:
  std::string path_;
};

}  // namespace velmor::daemon
