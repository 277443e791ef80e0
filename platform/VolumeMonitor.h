// Mounted volumes from the kernel's mount table (/proc/self/mountinfo, or the resource's "MountTablePath"), with the device facts libudev knows
// (bus, removable) and space from statfs; answers which volume holds a path and whether it is removable,
// network or FAT, and reports mounts and unmounts by polling. Reads the table afresh on every call; safe
// from any thread (poll() keeps its last snapshot under a lock).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Volume {
  int mountId = 0;
  unsigned major = 0;  // device number; 0 for network and virtual file systems
  unsigned minor = 0;
  std::string mountPoint;      // escapes decoded ("\040" is a blank)
  std::string root;            // the folder of the file system mounted there (bind mounts)
  std::string fileSystemType;  // "ext4", "vfat", "nfs4", "fuse.sshfs", ...
  std::string source;          // "/dev/sdb1", "//server/share", "server:/export"
  std::string protocol;        // the device's bus: "USB", "FireWire", "Secure Digital", "SATA", ...; empty
                               // when unknown
  bool isNetwork = false;
  bool isRemovable = false;
  bool isFAT = false;

  // The volume's name: the last component of its mount point ("/" for the root).
  std::string name() const;
  // The device is on a bus devices are plugged into while the machine runs: USB, FireWire, Secure Digital.
  bool isHotplugged() const;
  bool operator==(const Volume&) const = default;
};

struct VolumeEvent {
  enum class Kind { Mounted, Unmounted };
  Kind kind;
  Volume volume;
};

// What the device layer knows of a block device.
struct DeviceFacts {
  std::string protocol;
  bool removable = false;
};

struct VolumeMonitorOptions {
  // The mount table; when empty, the resource key "MountTablePath", else /proc/self/mountinfo.
  std::string mountInfoPath;
  // Where removable and network volumes are mounted; Paths::volumesRoot() when empty.
  std::string volumesRoot;
  // Device facts by device number; libudev when empty. nullopt: device unknown.
  std::function<std::optional<DeviceFacts>(unsigned major, unsigned minor)> deviceProbe;
};

struct VolumeSpace {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
  std::uint64_t availableBytes = 0;  // free to an unprivileged user
  std::uint64_t usedBytes() const { return totalBytes - freeBytes; }
};

class VolumeMonitor {
 public:
  explicit VolumeMonitor(VolumeMonitorOptions options = VolumeMonitorOptions());

  // Every mount in the table, in mount order; a mount hidden by a later one on the same point is left out.
  std::vector<Volume> mountedVolumes() const;
  // The mount table this monitor reads.
  const std::string& mountInfoPath() const { return options_.mountInfoPath; }
  // The volume holding an absolute path: the mount with the longest mount point that contains the path by
  // whole components ("/media/USB2" is not on "/media/USB"). nullopt for a relative path or no table.
  std::optional<Volume> volumeForPath(std::string_view path) const;
  // The path is exactly a mount point.
  bool isMountPoint(std::string_view path) const;
  // The path lies on a volume mounted now below the volumes root (an empty folder left there after an
  // unmount does not count).
  bool isOnMountedVolume(std::string_view path) const;
  // The same two answers from a table read before with mountedVolumes(), for callers that ask about many
  // paths at one moment.
  static std::optional<Volume> volumeForPath(const std::vector<Volume>& table, std::string_view path);
  bool isOnMountedVolume(const std::vector<Volume>& table, std::string_view path) const;
  bool isNetworkPath(std::string_view path) const;
  bool isRemovablePath(std::string_view path) const;
  bool isFATFileSystem(std::string_view path) const;
  // Size and free space of the file system holding a path; nullopt when statfs fails.
  static std::optional<VolumeSpace> space(std::string_view path);

  // The mounts and unmounts since the previous poll(); the first poll() only takes the snapshot.
  std::vector<VolumeEvent> poll();

  // Whether a file-system type is one of the kernel's own views (proc, sysfs, devtmpfs, devpts, cgroup,
  // cgroup2, debugfs, tracefs, securityfs, ...) that hold no user data.
  static bool isKernelFileSystemType(std::string_view type);
  // Whether a file-system type is a network one (nfs, nfs4, cifs, smb3, fuse.sshfs, davfs, 9p) or FAT
  // (vfat, msdos, fat; exFAT holds files of any size, so it is not counted).
  static bool isNetworkFileSystemType(std::string_view type);
  static bool isFATFileSystemType(std::string_view type);
  // Undoes the octal escapes of a mount table field ("\040" is a blank); a backslash that starts no escape of
  // one byte stays as it is.
  static std::string decodeField(std::string_view field);

 private:
  std::vector<Volume> readTable() const;

  VolumeMonitorOptions options_;
  std::mutex pollMutex_;
  std::optional<std::vector<Volume>> snapshot_;
};

}  // namespace platform
