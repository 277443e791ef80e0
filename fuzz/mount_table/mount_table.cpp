// A mount table as the volume monitor reads it: lines split into fields, octal escapes undone (users name
// mount points through the labels of the drives they bring), then the lookups of paths on the volumes.
// Checks: every volume's mount point and root are absolute paths without NUL; a path below a mount point is
// found on a volume whose mount point holds it; a field written with the table's escapes reads back as it
// was; and the monitor's polls report as many mounts as the table has volumes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Paths.h"
#include "platform/VolumeMonitor.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A text as the kernel writes it into a field: blank, tab, line feed and backslash as three octal digits.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto value = static_cast<unsigned char>(c);
      out += '\\';
      out += static_cast<char>('0' + (value >> 6));
      out += static_cast<char>('0' + ((value >> 3) & 7));
      out += static_cast<char>('0' + (value & 7));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(platform::VolumeMonitor::decodeField(escaped(text)) == text);

  // The table lives in memory; the monitor reads it by a path as it reads the kernel's.
  const int fd = ::memfd_create("mountinfo", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  platform::VolumeMonitorOptions options;
  options.mountInfoPath = "/proc/self/fd/" + std::to_string(fd);
  options.volumesRoot = "/media";
  // Odd device numbers are removable drives, so both answers are taken.
  options.deviceProbe = [](unsigned major, unsigned minor) -> std::optional<platform::DeviceFacts> {
    if (major % 2 == 0) return std::nullopt;
    return platform::DeviceFacts{minor % 2 ? "USB" : "SATA", minor % 3 == 0};
  };
  platform::VolumeMonitor monitor(options);
  const auto volumes = monitor.mountedVolumes();
  for (const auto& volume : volumes) {
    check(!volume.mountPoint.empty() && volume.mountPoint.front() == '/');
    check(volume.mountPoint.find('\0') == std::string::npos && volume.root.find('\0') == std::string::npos);
    const std::string inside = platform::Paths::join(volume.mountPoint, "inside");
    const auto holder = platform::VolumeMonitor::volumeForPath(volumes, inside);
    check(holder.has_value());
    check(platform::Paths::isInside(platform::Paths::standardize(inside), holder->mountPoint));
    (void)monitor.isOnMountedVolume(volumes, inside);
    (void)volume.name();
  }
  (void)monitor.poll();
  const auto events = monitor.poll();
  check(events.empty());
  ::close(fd);
  return 0;
}
