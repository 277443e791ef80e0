/*
 * Passes volume mounts and unmounts on to the dedup enumerations and to the backup operations. The
 * watch set up by monitorVolumes() calls relay() with a batch of events; relay() picks those worth
 * telling and gives each mount point to the mounted or the unmounted method, which calls the
 * functions held in targets_. targetsFor() builds those functions over the live registry and
 * coordinator, so the relay itself keeps no list of listeners.
 */
#include "daemon/core/SystemEventRelay.h"

#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/engine/CoreOperationController.h"
#include "daemon/engine/VelmorCoreOperationsCoordinator.h"

namespace velmor::daemon {

SystemEventRelay::SystemEventRelay(Targets targets) : targets_(std::move(targets)) {}

SystemEventRelay::~SystemEventRelay() = default;

SystemEventRelay::Targets SystemEventRelay::targetsFor(UserDS& registry,
                                                       VelmorCoreOperationsCoordinator& coordinator) {
  // The list is built anew for each event, so an enumeration registered after the relay was made
  // is told as well. Each call captures its own copy of the registry's handle.
  const auto enumerations = [&registry](bool mounted) {
    std::vector<std::function<void(const std::string&)>> calls;
    for (auto& enumeration : registry.allEnumerationControllers()) {
      if (!enumeration) continue;
      if (mounted)
        calls.emplace_back([enumeration](const std::string& path) { enumeration->volumeMounted(path); });
      else
        calls.emplace_back([enumeration](const std::string& path) { enumeration->volumeUnmounted(path); });
    }
    return calls;
  };
  Targets targets;
  // The helper is a local, so it is captured by copy; the copy still refers to the same registry.
  targets.enumerationsMounted = [enumerations] { return enumerations(true); };
  targets.enumerationsUnmounted = [enumerations] { return enumerations(false); };
  targets.observeVolumeUnmountForOngoingBackupOperationsForVolumePath = [&coordinator,
                                                                        &registry](const std::string& path) {
    for (const auto& operation : coordinator.getAllOperationController())
      if (operation) operation->volumeUnmountNotificationForVolumeName(path);
    // The older route's jobs hear it too.
    for (const auto& job : registry.olderJobs().allJobs()) job->volumeUnmountNotificationForVolumeName(path);
  };
  return targets;
}

bool SystemEventRelay::monitorVolumes(boost::asio::io_context& io, std::shared_ptr<platform::VolumeMonitor> monitor,
                                      std::unique_ptr<platform::MountChangeSource> source) {
  // A second call keeps the first watch and ignores its arguments.
  if (watch_) return true;
  if (!monitor) monitor = std::make_shared<platform::VolumeMonitor>();
  // The change source is made for the very table the monitor reads, so signal and content belong
  // together.
  if (!source) source = platform::MountChangeSource::forTable(monitor->mountInfoPath());
  if (!source) {
    DaemonTrace::daemon("The mount table " + monitor->mountInfoPath() + " cannot be watched; no volume events");
    return false;
  }
  watch_ = std::make_unique<platform::MountWatch>(io, std::move(monitor), std::move(source),
                                                  [this](const std::vector<platform::VolumeEvent>& events) {
                                                    relay(events);
                                                  });
  if (watch_->start()) return true;
  // Without this reset a later call would find watch_ set and report success for a watch that
  // never started.
  watch_.reset();
  DaemonTrace::daemon("The mount table cannot be waited on; no volume events");
  return false;
}

void SystemEventRelay::volumesChangedMountedNotification(const std::string& devicePath) {
  if (!targets_.enumerationsMounted) return;
  for (const auto& enumeration : targets_.enumerationsMounted()) enumeration(devicePath);
}

void SystemEventRelay::volumesChangedUnMountedNotification(const std::string& devicePath) {
  // Enumerations hear of the unmount before the operations do; a target left unset is skipped.
  if (targets_.enumerationsUnmounted)
    for (const auto& enumeration : targets_.enumerationsUnmounted()) enumeration(devicePath);
  if (targets_.observeVolumeUnmountForOngoingBackupOperationsForVolumePath)
    targets_.observeVolumeUnmountForOngoingBackupOperationsForVolumePath(devicePath);
}

void SystemEventRelay::relay(const std::vector<platform::VolumeEvent>& events) {
  for (const auto& event : events) {
    // For a fixed disk's /dev/sda2 this is false: its mount is skipped, but its unmount still goes
    // out because the source starts with "/dev/". A fixed, local volume with source "tmpfs" passes
    // neither test.
    const bool plugged = event.volume.isRemovable || event.volume.isNetwork;
    if (event.kind == platform::VolumeEvent::Kind::Mounted) {
      if (plugged) volumesChangedMountedNotification(event.volume.mountPoint);
      continue;
    }
    // A fixed disk's partition can hold a backup set's items or a local backup's destination too: its
    // unmount is told like an ejected stick's, so a backup never goes on into the bare mount point.
    if (plugged || event.volume.source.rfind("/dev/", 0) == 0)
      volumesChangedUnMountedNotification(event.volume.mountPoint);
  }
}

}  // namespace velmor::daemon
