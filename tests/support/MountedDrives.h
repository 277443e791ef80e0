// The mount table the daemon's volume look-ups read, for as long as the object lives: the system disk on
// "/" and each given drive folder mounted below the volumes root. mount() changes it (an empty list: every
// drive unplugged). Header-only; one test thread.
#pragma once

#include <string>
#include <vector>

#include "common/foundation/DKUtilityFiles.h"
#include "platform/VolumeMonitor.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class MountedDrives {
 public:
  MountedDrives(const TempDir& dir, std::string volumesRoot, const std::vector<std::string>& drives)
      : dir_(dir), volumesRoot_(std::move(volumesRoot)) {
    mount(drives);
  }
  ~MountedDrives() { velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt); }
  MountedDrives(const MountedDrives&) = delete;
  MountedDrives& operator=(const MountedDrives&) = delete;

  void mount(const std::vector<std::string>& drives) const {
    std::string table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    int id = 30;
    for (const std::string& drive : drives)
      table += std::to_string(id++) + " 22 8:17 / " + drive + " rw - ext4 /dev/sdb1 rw\n";
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mounted-drives", table);
    options.volumesRoot = volumesRoot_;
    velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
  }

 private:
  const TempDir& dir_;
  const std::string volumesRoot_;
};

}  // namespace testsupport
