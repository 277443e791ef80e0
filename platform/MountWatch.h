// Follows the mount table as it changes: each wake of its change source polls the volume monitor, and the
// mounts and unmounts found go to the handler. The kernel's table (/proc/self/mountinfo) signals a change
// with POLLPRI on an open descriptor; a table kept in a plain file (a configured "MountTablePath") signals
// through inotify when the file is rewritten. Lives on one Asio loop: construct, start and stop it on that
// loop's thread (or before the loop runs); the handler runs there.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/VolumeMonitor.h"

namespace boost::asio {
class io_context;
}

namespace platform {

// What tells the watch that the table may have changed: a descriptor to wait on.
class MountChangeSource {
 public:
  virtual ~MountChangeSource() = default;
  virtual int descriptor() const = 0;
  // True: the descriptor signals with POLLPRI (the kernel's table); false: it becomes readable.
  virtual bool signalsPriority() const = 0;
  // Runs after each wake, before the table is read: a readable source drains itself here.
  virtual void acknowledge() {}

  // The source for a table path: the kernel's own signal for a file under /proc, inotify on the file's
  // folder otherwise. nullptr when it cannot be opened.
  static std::unique_ptr<MountChangeSource> forTable(const std::string& tablePath);
};

class MountWatch {
 public:
  using Handler = std::function<void(const std::vector<VolumeEvent>&)>;

  MountWatch(boost::asio::io_context& io, std::shared_ptr<VolumeMonitor> monitor,
             std::unique_ptr<MountChangeSource> source, Handler handler);
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;

  // Takes the first snapshot of the table and waits for changes. False when the source cannot be waited on.
  bool start();
  void stop();

  // One look at the table: the changes since the previous look go to the handler (none: no call).
  void check();

 private:
  struct State;
  void wait();

  std::shared_ptr<State> state_;
};

}  // namespace platform
