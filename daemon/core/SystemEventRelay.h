// Relays the machine's volume events to what acts on them: a mount to every registered dedup enumeration,
// an unmount to every enumeration and then to every operation controller the coordinator holds. Mounts are
// relayed for removable and network volumes, the ones a user plugs in or connects; unmounts for those and for
// every partition of a disk as well (a fixed disk's partition can hold a backup's destination). Memory and
// virtual file systems are never relayed.
// Runs on the main loop, serially: construct, monitorVolumes() and destroy it on that loop's thread (or
// before the loop runs).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MountWatch.h"
#include "platform/VolumeMonitor.h"

namespace boost::asio {
class io_context;
}

namespace velmor::daemon {

class UserDS;
class VelmorCoreOperationsCoordinator;

class SystemEventRelay {
 public:
  // Where the events go: each function is called with the volume's mount point.
  struct Targets {
    std::function<std::vector<std::function<void(const std::string&)>>()> enumerationsMounted;
    std::function<std::vector<std::function<void(const std::string&)>>()> enumerationsUnmounted;
    std::function<void(const std::string&)> observeVolumeUnmountForOngoingBackupOperationsForVolumePath;
  };

  explicit SystemEventRelay(Targets targets);
  ~SystemEventRelay();

  // The daemon's targets: the registry's enumerations and older jobs and the coordinator's operation
  // controllers. Requires: both outlive the relay.
  static Targets targetsFor(UserDS& registry, VelmorCoreOperationsCoordinator& coordinator);

  // Follows the mount table on the loop of io and relays each change. monitor: nullptr means one over the
  // configured table; source: nullptr means the change signal of that table. False when it cannot be
  // watched (the daemon then runs on without volume events).
  bool monitorVolumes(boost::asio::io_context& io, std::shared_ptr<platform::VolumeMonitor> monitor = nullptr,
                      std::unique_ptr<platform::MountChangeSource> source = nullptr);

  void volumesChangedMountedNotification(const std::string& devicePath);
  void volumesChangedUnMountedNotification(const std::string& devicePath);
  // The events of one poll of the mount table, each relayed when its volume is removable or network.
  void relay(const std::vector<platform::VolumeEvent>& events);

 private:
  Targets targets_;
  std::unique_ptr<platform::MountWatch> watch_;
};

}  // namespace velmor::daemon
