#include "daemon/core/SystemEventRelay.h"

namespace velmor::daemon {

SystemEventRelay::SystemEventRelay(Targets targets) : targets_(std::move(targets)) {}

void SystemEventRelay::volumesChangedMountedNotification(const std::string& devicePath) {
  if (!targets_.enumerationsMounted) return;
  for (const auto& enumeration : targets_.enumerationsMounted()) enumeration(devicePath);
}

void SystemEventRelay::volumesChangedUnMountedNotification(const std::string& devicePath) {
  if (targets_.enumerationsUnmounted)
    for (const auto& enumeration : targets_.enumerationsUnmounted()) enumeration(devicePath);
  if (targets_.observeVolumeUnmountForOngoingBackupOperationsForVolumePath)
    targets_.observeVolumeUnmountForOngoingBackupOperationsForVolumePath(devicePath);
}

void SystemEventRelay::relay(const std::vector<platform::VolumeEvent>& events) {
  for (const auto& event : events) {
    if (!event.volume.isRemovable && !event.volume.isNetwork) continue;
    if (event.kind == platform::VolumeEvent::Kind::Mounted)
      volumesChangedMountedNotification(event.volume.mountPoint);
    else
      volumesChangedUnMountedNotification(event.volume.mountPoint);
  }
}

}  // namespace velmor::daemon
