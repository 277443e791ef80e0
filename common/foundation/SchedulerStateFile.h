// The scheduler-state file (resource key "SchedulerState"): the machine's mark of the scheduled job in
// hand: "0" none (a missing file says the same), "2" an immediate job waits, "3" the person stopped the
// running job. The daemon keeps it, as the property list {"SchedulerState": mark}; every program reads it.
// A file of an earlier build that holds the bare mark reads as that mark. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

class SchedulerStateFile {
 public:
  static constexpr const char* kKey = "SchedulerState";

  // The mark; "0" for a missing file or one that holds none.
  static std::string read(const std::string& path);
  // Replaces the file atomically (the writer's, mode 0644, never through a link); false on failure.
  static bool write(const std::string& path, std::string_view mark);
  // After a change of the schedule archive: "2" while one of its immediate jobs waits, "0" once none does;
  // another mark stays.
  static void follow(const std::string& path, const std::string& archivePath);
};

}  // namespace velmor
