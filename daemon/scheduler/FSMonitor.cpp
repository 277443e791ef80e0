/*
 * Loops on the calling thread, turning each batch read from the source into raw records for the
 * watcher, in the order they arrived.
 */
#include "daemon/scheduler/FSMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "daemon/scheduler/FSWatcher.h"
#include "platform/FileEventSource.h"

namespace velmor::daemon {

namespace {
// The kernel's command name of a process: "?" when it cannot be read (no id, or gone), "exited?" when empty.
std::string commandNameOf(pid_t pid) {
  if (pid <= 0) return "?";
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "?";
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n < 0) return "?";
  // The kernel ends the name with a newline, which is stripped to leave the bare name.
  std::string name(buffer, static_cast<size_t>(n));
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name.empty() ? "exited?" : name;
}
}  // namespace

const std::string& FSMonitor::processName(pid_t pid) {
  auto it = names_.find(pid);
  if (it == names_.end()) it = names_.emplace(pid, commandNameOf(pid)).first;
  return it->second;
}

void FSMonitor::start() {
  std::vector<platform::FileEvent> events;
  while (watcher_.isRunning()) {
    events.clear();
    if (!source_.read(events)) break;
    // Process ids are reused, so a name remembered from an earlier batch could belong to another
    // process.
    names_.clear();
    for (const auto& event : events) {
      FSRawEvent raw;
      // A loss concerns no single path or process, so only the type word is set.
      if (event.lost) {
        raw.typeWord = FSRawEvent::kEventsDropped;
      } else {
        raw.typeWord = event.type;
        raw.path1 = event.path1;
        raw.path2 = event.path2;
        raw.processName = processName(event.pid);
      }
      watcher_.handleFSData(raw);
    }
  }
}

}  // namespace velmor::daemon
