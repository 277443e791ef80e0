#include "common/apphelpers/DKUtilityVolumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <mutex>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Paths.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app::DKUtility {
namespace detail_volumes {

std::optional<platform::Volume> volumeOf(std::string_view path) {
  return velmor::DKUtility::volumeMonitor()->volumeForPath(path);
}

// "%20" and the like of a file URI.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto hexValue = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The name a bookmark line shows: its label when it has one, else the last component of its location.
std::string displayName(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank != std::string_view::npos) return std::string(line.substr(blank + 1));
  std::string location = percentDecoded(line);
  while (location.size() > 1 && location.back() == '/') location.pop_back();
  return platform::Paths::lastComponent(location);
}

constexpr std::string_view kSyncFolderName = "VelmorSync";

}  // namespace detail_volumes

bool doesContainsFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return true;
  std::filesystem::recursive_directory_iterator walk(
      path, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
    if (walk->is_directory(error) && !walk->is_symlink(error)) continue;
    const std::string relative = walk->path().string().substr(path.size());
    if (relative.find(".DS_Store") == std::string::npos) return true;
  }
  return false;
}

bool isNetworkVolume(std::string_view path) {
  const auto volume = detail_volumes::volumeOf(path);
  return volume && volume->isNetwork;
}

bool isConnectedViaUSB(std::string_view path) {
  const auto volume = detail_volumes::volumeOf(path);
  return volume && volume->protocol == "USB";
}

bool isConnectedViaNetworkOrUSB(std::string_view path) {
  const auto volume = detail_volumes::volumeOf(path);
  // Internal disks sit on many buses here (SATA, NVMe, SCSI) or on none the device layer names (encrypted,
  // logical or RAID volumes): only a network share or a plugged-in device counts.
  return volume && (volume->isNetwork || volume->isHotplugged());
}

std::vector<std::string> getListOfVolume() {
  std::vector<std::string> volumes;
  for (const std::string& path : listMountedVolumesPaths())
    if (path != "/" && !isNetworkVolume(path)) volumes.push_back(path);
  return volumes;
}

std::vector<std::string> getLocalDrive() { return getListOfVolume(); }

std::string deviceReport() {
  std::string report;
  for (const platform::Volume& v : velmor::DKUtility::volumeMonitor()->mountedVolumes()) {
    if (v.protocol.empty()) continue;
    const bool removable = v.isRemovable;
    report += "Disk: " + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(v.name()) +
              "\n- Protocol: " + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(v.protocol) +
              "\n- Removable: " + (removable ? "1" : "0") + "\n- Ejectable: " + (removable ? "1" : "0") +
              "\n- Internal: " + (removable ? "0" : "1") + "\n\n";
  }
  return report;
}

namespace detail_volumes {

void reportDevicesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(" " + deviceReport(), true);
  });
}

}  // namespace detail_volumes

void updateListOfNetworkDevices() {
  velmor::DKUtility::updateListOfNetworkDevices();
  detail_volumes::reportDevicesOnce();
}

void getUsbDeviceList() {
  velmor::DKUtility::getUsbDeviceList();
  detail_volumes::reportDevicesOnce();
}

std::vector<std::string> systemDiskPartitions() {
  std::vector<std::string> partitions;
  for (const platform::Volume& v : velmor::DKUtility::volumeMonitor()->mountedVolumes()) {
    const bool hotplug = v.isHotplugged();
    // A partition is a device's ("/dev/..."); memory and virtual file systems have none.
    if (v.isNetwork || v.source.rfind("/dev/", 0) != 0 || v.isRemovable || hotplug || v.mountPoint.empty()) continue;
    if (std::find(partitions.begin(), partitions.end(), v.mountPoint) != partitions.end()) continue;
    if (v.mountPoint == "/") partitions.insert(partitions.begin(), v.mountPoint);
    else partitions.push_back(v.mountPoint);
  }
  return partitions;
}

bool writeAppleFileSystemPartionDetails() {
  const std::string path = platform::Paths::standardize(DKLocalizedString("systemDiskPartitionDetails"));
  platform::PlistArray list;
  for (const std::string& partition : systemDiskPartitions()) list.emplace_back(partition);
  if (path.empty() || path.front() != '/' || !platform::PropertyList::writeFile(path, platform::PlistValue(list), 0600)) {
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace("The system partition list cannot be written", true);
    return false;
  }
  return true;
}

std::vector<std::string> getUserProfileSpecificDefaultExclude() {
  const std::string home = platform::Paths::homeDirectory();
  return {home + "/.cache", home + "/.local/share/Trash", "/var/cache", "/var/log"};
}

std::string userPreferencePath() { return platform::Paths::homeDirectory() + "/.config/"; }

std::optional<std::string> getConsoleUserPathForUser(std::string_view user) {
  auto home = platform::Paths::homeDirectoryForUser(user);
  if (!home || home->empty()) return std::nullopt;
  return home;
}

bool removeFolderFromSideBar() {
  return removeFolderFromSideBar(platform::Paths::homeDirectory() + "/.config/gtk-3.0/bookmarks");
}

bool removeFolderFromSideBar(const std::string& bookmarksFile) {
  platform::SecureFile::Status status;
  const auto text =
      platform::SecureFile::readAll(bookmarksFile, platform::SecureFile::kSmallFileBytes, &status);
  if (!text) return status.error == ENOENT;
  std::string kept;
  bool removed = false;
  for (std::size_t at = 0; at < text->size();) {
    const std::size_t end = std::min(text->find('\n', at), text->size());
    const std::string_view line(text->data() + at, end - at);
    at = end + 1;
    if (!line.empty() && detail_volumes::displayName(line) == detail_volumes::kSyncFolderName) {
      removed = true;
      continue;
    }
    kept.append(line).append(end < text->size() ? "\n" : "");
  }
  if (!removed) return true;
  struct stat st {};
  const unsigned mode = ::stat(bookmarksFile.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  return platform::SecureFile::writeAtomically(bookmarksFile, kept, mode).ok();
}

}  // namespace velmor::app::DKUtility
