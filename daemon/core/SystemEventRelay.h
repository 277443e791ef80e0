// Relays the machine's volume events to what acts on them: a mount to every registered dedup enumeration,
// an unmount to every enumeration and then to every operation controller the coordinator holds. Only
// removable and network volumes, the ones a user plugs in or connects, are relayed; system mounts are not.
// Runs on the main loop, serially.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

class SystemEventRelay {
 public:
  // Where the events go: each function is called with the volume's mount point.
  struct Targets {
    std::function<std::vector<std::function<void(const std::string&)>>()> enumerationsMounted;
    std::function<std::vector<std::function<void(const std::string&)>>()> enumerationsUnmounted;
    std::function<void(const std::string&)> observeVolumeUnmountForOngoingBackupOperationsForVolumePath;
  };

  explicit SystemEventRelay(Targets targets);

  void volumesChangedMountedNotification(const std::string& devicePath);
  void volumesChangedUnMountedNotification(const std::string& devicePath);
  // The events of one poll of the mount table, each relayed when its volume is removable or network.
  void relay(const std::vector<platform::VolumeEvent>& events);

 private:
  Targets targets_;
};

}  // namespace velmor::daemon
