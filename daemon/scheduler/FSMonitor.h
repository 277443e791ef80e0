// Reads a file-event source and hands each event to its watcher as a raw record with the changing
// process's command name.
#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>

namespace platform {
class FileEventSource;
}

namespace velmor::daemon {

class FSWatcher;

class FSMonitor {
 public:
  // Both outlive the monitor.
  FSMonitor(FSWatcher& watcher, platform::FileEventSource& source) : watcher_(watcher), source_(source) {}

  // Reads until the watcher stops or the source ends.
  void start();

 private:
  const std::string& processName(pid_t pid);

  FSWatcher& watcher_;
  platform::FileEventSource& source_;
  std::unordered_map<pid_t, std::string> names_;  // for one batch: a burst mostly comes from one process
};

}  // namespace velmor::daemon
