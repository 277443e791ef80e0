/*
 * Turns each usable line of the mount table into a Volume and answers questions about paths from
 * the result. readTable() splits and decodes the fields, classifies the file system, asks the
 * device probe for bus and removable flag, and keeps one entry for each mount point; the path
 * questions then use the entry with the longest mount point that holds the path. Between calls
 * only the snapshot is kept, which poll() compares with the next table and replaces under
 * pollMutex_. space() asks statfs alone.
 */
#include "platform/VolumeMonitor.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>

#include <libudev.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace platform {

namespace {

constexpr std::array<std::string_view, 7> kNetworkTypes = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "davfs", "9p"};
constexpr std::array<std::string_view, 3> kFATTypes = {"vfat", "msdos", "fat"};
// The array size must match the number of names: a larger one would add empty views, which an
// empty type would match. readTable() does not filter by this list, so proc and sysfs mounts stay
// in its result.
constexpr std::array<std::string_view, 22> kKernelTypes = {
    "proc",      "sysfs",      "devtmpfs",    "devpts",   "cgroup",    "cgroup2",   "debugfs",  "tracefs",
    "securityfs", "pstore",    "bpf",         "configfs", "fusectl",   "mqueue",    "hugetlbfs", "binfmt_misc",
    "autofs",    "efivarfs",   "selinuxfs",   "rpc_pipefs", "nsfs",    "usbfs"};

struct UdevDeleter {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};

std::string protocolForBus(std::string_view bus) {
  if (bus == "usb") return "USB";
  if (bus == "ieee1394") return "FireWire";
  if (bus == "ata") return "SATA";
  if (bus == "scsi") return "SCSI";
  if (bus == "nvme") return "NVMe";
  return {};
}

// Facts of one block device from libudev; nullopt when it has no device record.
std::optional<DeviceFacts> probeWithUdev(udev* context, unsigned major, unsigned minor) {
  if (context == nullptr) return std::nullopt;
  std::unique_ptr<udev_device, UdevDeleter> device(udev_device_new_from_devnum(context, 'b', makedev(major, minor)));
  if (!device) return std::nullopt;
  DeviceFacts facts;
  // Parents found below belong to the device and are freed with it.
  udev_device* disk = device.get();
  // In sysfs the removable attribute belongs to the whole disk, not to its partitions, so for sdb1
  // the search moves up to sdb.
  if (const char* type = udev_device_get_devtype(disk); type != nullptr && std::string_view(type) == "partition") {
    if (udev_device* parent = udev_device_get_parent_with_subsystem_devtype(disk, "block", "disk")) disk = parent;
  }
  if (const char* removable = udev_device_get_sysattr_value(disk, "removable")) {
    facts.removable = std::string_view(removable) == "1";
  }
  // The first source that matches decides: an mmc ancestor, then ID_BUS, then a usb ancestor. An
  // ID_BUS value unknown to protocolForBus() leaves the protocol empty, and the usb ancestor is
  // not tried.
  if (udev_device_get_parent_with_subsystem_devtype(disk, "mmc", nullptr) != nullptr) {
    facts.protocol = "Secure Digital";
  } else if (const char* bus = udev_device_get_property_value(device.get(), "ID_BUS")) {
    facts.protocol = protocolForBus(bus);
  } else if (udev_device_get_parent_with_subsystem_devtype(disk, "usb", nullptr) != nullptr) {
    facts.protocol = "USB";
  }
  return facts;
}

bool isHotplugProtocol(std::string_view protocol) {
  return protocol == "USB" || protocol == "FireWire" || protocol == "Secure Digital";
}

std::string standardizedAbsolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  return Paths::standardize(path);
}

}  // namespace

bool Volume::isHotplugged() const { return isHotplugProtocol(protocol); }

std::string Volume::name() const { return Paths::lastComponent(mountPoint); }

// Both paths get their defaults once here, so the methods use them without a check. An empty
// "MountTablePath" value counts as none.
VolumeMonitor::VolumeMonitor(VolumeMonitorOptions options) : options_(std::move(options)) {
  if (options_.volumesRoot.empty()) options_.volumesRoot = Paths::volumesRoot();
  if (options_.mountInfoPath.empty()) {
    const auto configured = Bundle::main().localizedValue("MountTablePath");
    options_.mountInfoPath = configured && !configured->empty() ? *configured : "/proc/self/mountinfo";
  }
}

bool VolumeMonitor::isKernelFileSystemType(std::string_view type) {
  return std::find(kKernelTypes.begin(), kKernelTypes.end(), type) != kKernelTypes.end();
}

bool VolumeMonitor::isNetworkFileSystemType(std::string_view type) {
  return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), type) != kNetworkTypes.end();
}

bool VolumeMonitor::isFATFileSystemType(std::string_view type) {
  return std::find(kFATTypes.begin(), kFATTypes.end(), type) != kFATTypes.end();
}

std::string VolumeMonitor::decodeField(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto isOctal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    // Three octal digits name one byte: "\400" and above are no escape the kernel writes.
    if (field[i] == '\\' && isOctal(i + 1) && field[i + 1] <= '3' && isOctal(i + 2) && isOctal(i + 3)) {
      // For "\040" this is (0 << 6) | (4 << 3) | 0 = 32, a blank; i then skips the three digits
      // and the loop's own step the backslash. The first digit is at most 3, so the value stays
      // within 255.
      decoded += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      decoded += field[i];
    }
  }
  return decoded;
}

std::vector<Volume> VolumeMonitor::readTable() const {
  std::vector<Volume> volumes;
  std::ifstream table(options_.mountInfoPath);
  if (!table) return volumes;

  // Created at the first device that needs it, then shared by the whole read; with a deviceProbe
  // in the options libudev is never opened. If udev_new() fails, the device simply counts as
  // unknown.
  std::unique_ptr<udev, UdevDeleter> context;
  const auto probe = [&](unsigned major, unsigned minor) -> std::optional<DeviceFacts> {
    if (options_.deviceProbe) return options_.deviceProbe(major, minor);
    if (!context) context.reset(udev_new());
    return probeWithUdev(context.get(), major, minor);
  };

  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(std::move(part));
    // The number of optional fields varies from line to line, so type and source are counted from
    // the "-" and not from the front. Six fields must precede it, and two must follow.
    const auto separator = std::find(parts.begin(), parts.end(), "-");
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source
    if (separator == parts.end() || separator - parts.begin() < 6 || parts.end() - separator < 3) continue;

    Volume volume;
    try {
      // stoi and stoul throw when no number can be read or it is out of range; the catch below
      // then drops this line and not the whole table.
      volume.mountId = std::stoi(parts[0]);
      const auto colon = parts[2].find(':');
      if (colon == std::string::npos) continue;
      volume.major = static_cast<unsigned>(std::stoul(parts[2].substr(0, colon)));
      volume.minor = static_cast<unsigned>(std::stoul(parts[2].substr(colon + 1)));
    } catch (const std::exception&) {
      continue;  // not a line of the table
    }
    volume.root = decodeField(parts[3]);
    volume.mountPoint = decodeField(parts[4]);
    volume.fileSystemType = decodeField(separator[1]);
    volume.source = decodeField(separator[2]);
    // The kernel never writes a NUL into a path; a table that holds one is not its.
    if (volume.mountPoint.empty() || volume.mountPoint.front() != '/' ||
        volume.mountPoint.find('\0') != std::string::npos || volume.root.find('\0') != std::string::npos)
      continue;

    volume.isNetwork = isNetworkFileSystemType(volume.fileSystemType);
    volume.isFAT = isFATFileSystemType(volume.fileSystemType);
    bool removable = false;
    // Major 0 belongs to no block device, so there is nothing to probe and the protocol stays
    // empty. An unknown device likewise leaves removable false.
    if (!volume.isNetwork && volume.major != 0) {
      if (const auto facts = probe(volume.major, volume.minor)) {
        volume.protocol = facts->protocol;
        removable = facts->removable || isHotplugProtocol(facts->protocol);
      }
    }
    // A mount below the volumes root counts as removable even when the device does not say so, but
    // a file system mounted on the root itself does not. A network volume is not removable
    // wherever it is mounted.
    const bool underVolumesRoot = volume.mountPoint != options_.volumesRoot &&
                                  Paths::isInside(volume.mountPoint, options_.volumesRoot);
    volume.isRemovable = !volume.isNetwork && (removable || underVolumesRoot);

    // A later mount on the same point hides the earlier one.
    volumes.erase(std::remove_if(volumes.begin(), volumes.end(),
                                 [&](const Volume& v) { return v.mountPoint == volume.mountPoint; }),
                  volumes.end());
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

std::vector<Volume> VolumeMonitor::mountedVolumes() const { return readTable(); }

std::optional<Volume> VolumeMonitor::volumeForPath(std::string_view path) const {
  return volumeForPath(readTable(), path);
}

std::optional<Volume> VolumeMonitor::volumeForPath(const std::vector<Volume>& table, std::string_view path) {
  const std::string absolute = standardizedAbsolute(path);
  if (absolute.empty()) return std::nullopt;
  const Volume* best = nullptr;
  for (const auto& volume : table) {
    if (!Paths::isInside(absolute, volume.mountPoint)) continue;
    // The longest mount point is the innermost mount: for "/media/USB/a", "/media/USB" (10
    // characters) beats "/" (1). With >= the later entry wins a tie, as a later mount hides an
    // earlier one.
    if (!best || volume.mountPoint.size() >= best->mountPoint.size()) best = &volume;
  }
  if (!best) return std::nullopt;
  return *best;
}

bool VolumeMonitor::isMountPoint(std::string_view path) const {
  const std::string absolute = standardizedAbsolute(path);
  if (absolute.empty()) return false;
  const auto volumes = readTable();
  return std::any_of(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.mountPoint == absolute; });
}

bool VolumeMonitor::isOnMountedVolume(std::string_view path) const { return isOnMountedVolume(readTable(), path); }

// After an unmount the folder left behind is held by an outer mount such as "/", whose mount point
// is not below the volumes root, so the answer turns false.
bool VolumeMonitor::isOnMountedVolume(const std::vector<Volume>& table, std::string_view path) const {
  const auto volume = volumeForPath(table, path);
  return volume && volume->mountPoint != options_.volumesRoot &&
         Paths::isInside(volume->mountPoint, options_.volumesRoot);
}

bool VolumeMonitor::isNetworkPath(std::string_view path) const {
  const auto volume = volumeForPath(path);
  return volume && volume->isNetwork;
}

bool VolumeMonitor::isRemovablePath(std::string_view path) const {
  const auto volume = volumeForPath(path);
  return volume && volume->isRemovable;
}

bool VolumeMonitor::isFATFileSystem(std::string_view path) const {
  const auto volume = volumeForPath(path);
  return volume && volume->isFAT;
}

std::optional<VolumeSpace> VolumeMonitor::space(std::string_view path) {
  struct statfs info {};
  if (::statfs(std::string(path).c_str(), &info) != 0) return std::nullopt;
  // The block counts are in units of f_frsize; f_bsize stands in when that is 0. Widening first
  // keeps the products in 64 bits.
  const auto block = static_cast<std::uint64_t>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
  return VolumeSpace{block * info.f_blocks, block * info.f_bfree, block * info.f_bavail};
}

std::vector<VolumeEvent> VolumeMonitor::poll() {
  std::vector<Volume> now = readTable();
  std::lock_guard lock(pollMutex_);
  std::vector<VolumeEvent> events;
  if (snapshot_) {
    // The kernel may reuse a mount id after an unmount, so the id alone does not identify a mount.
    // A change in another field, such as the protocol, raises no event.
    const auto same = [](const Volume& a, const Volume& b) {
      return a.mountId == b.mountId && a.mountPoint == b.mountPoint && a.source == b.source &&
             a.fileSystemType == b.fileSystemType;
    };
    const auto contains = [&](const std::vector<Volume>& list, const Volume& v) {
      return std::any_of(list.begin(), list.end(), [&](const Volume& other) { return same(v, other); });
    };
    // Unmounts are listed before mounts, so a volume replaced at the same mount point is seen to
    // go before its successor comes. The event carries the old entry, which the new table no
    // longer holds.
    for (const auto& old : *snapshot_) {
      if (!contains(now, old)) events.push_back({VolumeEvent::Kind::Unmounted, old});
    }
    for (const auto& fresh : now) {
      if (!contains(*snapshot_, fresh)) events.push_back({VolumeEvent::Kind::Mounted, fresh});
    }
  }
  snapshot_ = std::move(now);
  return events;
}

}  // namespace platform
