// Whether a backed-up path is present on this machine, missing, or cannot be told. A path counts as missing
// only when its volume is mounted now and the file system answers "no such file" (ENOENT or ENOTDIR);
// an absent volume or any other read error is "unknown", so cleanup never deletes what it cannot see.
// Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/VolumeMonitor.h"

namespace velmor {

class LocalPathPresence {
 public:
  enum class State { present, missing, unknown };

  // monitor: the mount table asked; nullptr uses the process-wide one.
  explicit LocalPathPresence(std::shared_ptr<const platform::VolumeMonitor> monitor = nullptr);

  State stateOfPath(std::string_view path) const;
  // The same for passes over many paths: the mount table is read once per cache and whether a folder's
  // volume is mounted is asked once per folder (the caller starts a new cache as often as the mount table
  // must be read again). A path right below the volumes root (a volume's own mount point) is always asked
  // afresh. The last few folders asked stay open, and a file is looked up relative to its folder, so the
  // kernel walks one name instead of the whole path; the answers are those of a look-up by path. A cache
  // belongs to one thread.
  enum class VolumeAnswer { mounted, absent, askEachTime };
  struct HeldFolder {
    std::string folder;
    platform::UniqueFd fd;  // invalid: the folder did not open, and its files are asked by path
    dev_t device = 0;       // the folder that was opened
    ino_t inode = 0;
    std::vector<std::size_t> missing;  // the paths of the current ask it found missing, not yet confirmed
  };
  static constexpr std::size_t kHeldFolders = 4;
  struct FolderHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view folder) const { return std::hash<std::string_view>{}(folder); }
  };
  struct VolumeCache {
    using Answers = std::unordered_map<std::string, VolumeAnswer, FolderHash, std::equal_to<>>;
    Answers answers;
    std::optional<std::vector<platform::Volume>> table;
    std::vector<HeldFolder> held;  // at most kHeldFolders, the one replaced next at nextHeld
    std::size_t nextHeld = 0;
    std::size_t lastHeld = 0;                    // the held folder used last
    const Answers::value_type* last = nullptr;  // the folder asked last
    std::string name;                            // room for the name looked up
  };
  State stateOfPath(std::string_view path, VolumeCache& cache) const;
  // The same for many paths at once: states[i] answers paths[i] (states as long as paths). Whether a held
  // folder is still the one its path names is asked once per call, after its files, for all the files it
  // found missing.
  void statesOfPaths(std::span<const std::string_view> paths, std::span<State> states, VolumeCache& cache) const;
  // The path's volume is mounted now: a path below the volumes root needs a volume mounted there.
  bool isVolumeAvailable(std::string_view path) const;

 private:
  std::shared_ptr<const platform::VolumeMonitor> monitor() const;
  static bool isVolumeAvailable(std::string_view path, const std::vector<platform::Volume>& table,
                                const platform::VolumeMonitor& volumes);
  State stateInCache(std::span<const std::string_view> paths, std::size_t at, std::span<State> states,
                     VolumeCache& cache) const;
  static State presenceOnMountedVolume(std::string_view path);
  static State presenceInHeldFolder(std::span<const std::string_view> paths, std::size_t at, std::string_view folder,
                                    std::span<State> states, VolumeCache& cache);
  static void confirmMissing(HeldFolder& held, std::span<const std::string_view> paths, std::span<State> states);
  std::shared_ptr<const platform::VolumeMonitor> monitor_;
};

}  // namespace velmor
