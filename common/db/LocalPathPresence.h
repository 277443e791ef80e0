// Whether a backed-up path is present on this machine, missing, or cannot be told. A path counts as missing
// only when its volume is mounted now and the file system answers "no such file" (ENOENT or ENOTDIR);
// an absent volume or any other read error is "unknown", so cleanup never deletes what it cannot see.
// Stateless; safe from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/VolumeMonitor.h"

namespace velmor {

class LocalPathPresence {
 public:
  enum class State { present, missing, unknown };

  // monitor: the mount table asked; nullptr uses the process-wide one.
  explicit LocalPathPresence(std::shared_ptr<const platform::VolumeMonitor> monitor = nullptr);

  State stateOfPath(std::string_view path) const;
  // The path's volume is mounted now: a path below the volumes root needs a volume mounted there.
  bool isVolumeAvailable(std::string_view path) const;

 private:
  std::shared_ptr<const platform::VolumeMonitor> monitor() const;
  std::shared_ptr<const platform::VolumeMonitor> monitor_;
};

}  // namespace velmor
