#include "common/foundation/DKUtilityFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SecureFile.h"

namespace velmor::DKUtility {
namespace {

// Paths with a NUL cannot name anything.
std::optional<std::string> validPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

bool statPath(std::string_view path, struct stat& st, bool followLinks) {
  const auto p = validPath(path);
  if (!p) return false;
  return (followLinks ? ::stat(p->c_str(), &st) : ::lstat(p->c_str(), &st)) == 0;
}

// Calls visit for every item below an open folder, never following a link; folders are descended into
// after they are visited.
void walkFolder(int folderFd, const std::function<void(const struct stat&)>& visit) {
  DIR* dir = ::fdopendir(folderFd);
  if (dir == nullptr) {
    ::close(folderFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    visit(st);
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walkFolder(child, visit);
    }
  }
  ::closedir(dir);
}

void walkTree(std::string_view folder, const std::function<void(const struct stat&)>& visit) {
  const auto p = validPath(folder);
  if (!p) return;
  const int fd = ::open(p->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walkFolder(fd, visit);
}

// As walkTree, with each item's path.
void walkTreeWithPaths(const std::string& folder,
                       const std::function<void(const std::string& path, const struct stat&)>& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = platform::Paths::join(folder, name);
    visit(path, st);
    if (S_ISDIR(st.st_mode)) walkTreeWithPaths(path, visit);
  }
  ::closedir(dir);
}

std::uint64_t fileSize(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
}

// The size of a file after links are resolved; 0 when it cannot be examined.
std::uint64_t resolvedFileSize(std::string_view path) {
  struct stat st {};
  return statPath(path, st, true) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct VolumeSource {
  std::mutex mutex;
  std::shared_ptr<const platform::VolumeMonitor> monitor;
  std::string volumesRoot;
};

VolumeSource& volumeSource() {
  static VolumeSource source;
  return source;
}

std::string volumesRoot() {
  volumeMonitor();
  VolumeSource& s = volumeSource();
  std::lock_guard lock(s.mutex);
  return s.volumesRoot;
}

// "/" or a volume mounted now below the volumes root.
bool isRootOrMountedVolume(std::string_view path) {
  const std::string p = platform::Paths::standardize(path);
  if (p == "/") return true;
  const std::vector<std::string> volumes = listMountedVolumesPaths();
  return std::find(volumes.begin(), volumes.end(), p) != volumes.end();
}

std::uint64_t usedSpace(std::string_view path) {
  const auto space = platform::VolumeMonitor::space(path);
  return space ? space->usedBytes() : 0;
}

struct DeviceList {
  std::mutex mutex;
  std::optional<std::set<std::string>> entries;  // absent until first built
};

DeviceList& deviceList() {
  static DeviceList list;
  return list;
}

void addDevices(const std::vector<std::string>& found) {
  DeviceList& list = deviceList();
  std::lock_guard lock(list.mutex);
  if (!list.entries) list.entries.emplace();
  for (const std::string& entry : found)
    if (!entry.empty()) list.entries->insert(entry);
}

std::vector<std::string> networkShares() {
  std::vector<std::string> found;
  for (const platform::Volume& v : volumeMonitor()->mountedVolumes())
    if (v.isNetwork && !v.mountPoint.empty() && v.mountPoint != "/") found.push_back(v.mountPoint + "/");
  return found;
}

std::vector<std::string> removableVolumes() {
  std::vector<std::string> found;
  for (const platform::Volume& v : volumeMonitor()->mountedVolumes()) {
    if (v.isNetwork || (v.major == 0 && v.minor == 0)) continue;  // no disk behind it
    const bool hotplug = v.protocol == "USB" || v.protocol == "FireWire" || v.protocol == "Secure Digital";
    if (!hotplug && !(v.protocol == "SATA" && v.isRemovable)) continue;
    std::string entry = v.mountPoint;
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    if (!entry.empty()) found.push_back(entry);
  }
  return found;
}

std::uint64_t totalSizeOfExclusion(std::string_view user, const platform::PlistDict& excluded,
                                   std::string_view kind) {
  const platform::PlistValue* userDict = nullptr;
  if (const auto it = excluded.find(std::string(user)); it != excluded.end()) userDict = &it->second;
  const platform::PlistValue* paths = userDict ? userDict->find(kind) : nullptr;
  if (paths == nullptr || !paths->asDict()) return 0;
  std::uint64_t total = 0;
  for (const auto& [path, flag] : *paths->asDict()) {
    if (!flag.boolValue()) continue;
    if (isDirectory(path)) walkTree(path, [&](const struct stat& st) { total += fileSize(st); });
    else total += resolvedFileSize(path);
  }
  return total;
}

}  // namespace

bool isFileExists(std::string_view path) {
  struct stat st {};
  return statPath(path, st, true);
}

bool isDirectory(std::string_view path) {
  struct stat st {};
  return statPath(path, st, true) && S_ISDIR(st.st_mode);
}

bool isMacDirectory(std::string_view path) {
  struct stat st {};
  return statPath(path, st, true) && !S_ISDIR(st.st_mode);
}

bool isWritableFileAtPath(std::string_view path) {
  const auto p = validPath(path);
  return p && ::access(p->c_str(), W_OK) == 0 && ::access(p->c_str(), R_OK) == 0;
}

bool isEmptyFolder(std::string_view path) {
  const auto p = validPath(path);
  if (!p) return true;
  DIR* dir = ::opendir(p->c_str());
  if (dir == nullptr) return true;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool hasReadPermissionForFile(std::string_view path) {
  const auto p = validPath(path);
  if (!p || p->front() != '/') return true;
  std::string prefix;
  std::size_t start = 1;
  while (start <= p->size()) {
    std::size_t end = p->find('/', start);
    if (end == std::string::npos) end = p->size();
    if (end > start) {
      prefix += "/" + p->substr(start, end - start);
      struct stat st {};
      if (::stat(prefix.c_str(), &st) == 0 && ::access(prefix.c_str(), R_OK) != 0) return false;
    }
    start = end + 1;
  }
  return true;
}

bool isFileExistsForAutoSync(std::string_view path) {
  const auto p = validPath(path);
  if (!p) return false;
  struct stat st {};
  if (::lstat(p->c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

void removeFile(std::string_view path) {
  struct stat st {};
  if (statPath(path, st, false)) platform::SecureFile::remove(std::string(path));
}

void removeFolder(std::string_view path) {
  if (path == "." || path == "..") return;
  removeFile(path);
}

void filterUndeletableFiles(std::vector<std::string>& paths) {
  std::erase_if(paths, [](const std::string& p) {
    return p.find(';') != std::string::npos || p.find('=') != std::string::npos ||
           p.find("..") != std::string::npos || p.find("./") != std::string::npos;
  });
}

std::vector<std::string> listMountedVolumesPaths() {
  const auto monitor = volumeMonitor();
  const std::string root = volumesRoot();
  std::vector<std::string> paths = {"/"};
  for (const platform::Volume& v : monitor->mountedVolumes())
    if (v.mountPoint != root && platform::Paths::isInside(v.mountPoint, root)) paths.push_back(v.mountPoint);
  return paths;
}

bool isVolume(std::string_view path) {
  const auto p = validPath(path);
  return p && volumeMonitor()->isMountPoint(platform::Paths::standardize(*p));
}

bool isFATFileSystem(std::string_view path) {
  const auto p = validPath(path);
  return p && volumeMonitor()->isFATFileSystem(*p);
}

void updateListOfNetworkDevices() {
  // Looked up before the lock so a lookup never sees the list half rebuilt.
  std::vector<std::string> found = networkShares();
  const std::vector<std::string> removable = removableVolumes();
  found.insert(found.end(), removable.begin(), removable.end());
  DeviceList& list = deviceList();
  std::lock_guard lock(list.mutex);
  list.entries.emplace();
  for (const std::string& entry : found)
    if (!entry.empty()) list.entries->insert(entry);
}

void listOfNetworkDevices() { addDevices(networkShares()); }

void getUsbDeviceList() { addDevices(removableVolumes()); }

bool IsNetworkDrive(std::string_view path) {
  DeviceList& list = deviceList();
  std::lock_guard lock(list.mutex);
  if (!list.entries || path.empty()) return false;
  for (const std::string& entry : *list.entries)
    if (platform::Paths::isInside(path, entry)) return true;
  return false;
}

bool AnyNetworkDevices() {
  DeviceList& list = deviceList();
  std::lock_guard lock(list.mutex);
  return list.entries && !list.entries->empty();
}

std::string executCommand(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty()) return {};
  platform::Process process(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
  process.setInheritEnvironment(true);
  const platform::ProcessResult result = process.run();
  return result.startError ? std::string() : result.output;
}

std::uint64_t fastFolderSizeAtFSRef(std::string_view folder) {
  std::uint64_t total = 0;
  walkTree(folder, [&](const struct stat& st) { total += fileSize(st); });
  return total;
}

std::optional<std::uint64_t> getFolderSize(std::string_view path) {
  if (!isFileExists(path)) return std::nullopt;
  if (isRootOrMountedVolume(path)) return usedSpace(path);
  return fastFolderSizeAtFSRef(path);
}

std::uint64_t calculateTotalSizeInArray(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    if (isDirectory(path)) total += getFolderSize(path).value_or(0);
    else total += resolvedFileSize(path);
  }
  return total;
}

std::uint64_t calculateSizeOfFile(std::string_view path) {
  if (isRootOrMountedVolume(path)) return usedSpace(path);
  if (!isDirectory(path)) return resolvedFileSize(path);
  std::uint64_t total = 0;
  walkTree(path, [&](const struct stat& st) {
    total += fileSize(st);
    // Keeps a long count from taking a whole core.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  return total;
}

std::string calculateSizeOfFile(std::string_view path, std::string_view forUser,
                                const platform::PlistDict& withExcludedDictionary) {
  std::uint64_t bytes = 0;
  const std::string p = platform::Paths::standardize(path);
  if (isRootOrMountedVolume(p)) {
    bytes = usedSpace(p);
    if (p == "/") {
      const std::uint64_t excluded = totalSizeOfDefaultExclusionForUser(forUser, withExcludedDictionary) +
                                     totalSizeOfUserExclusionForUser(forUser, withExcludedDictionary);
      bytes = bytes > excluded ? bytes - excluded : 0;
    }
  } else if (isDirectory(p)) {
    static const platform::PlistDict kNoUser;
    const platform::PlistDict* userDict = &kNoUser;
    if (const auto it = withExcludedDictionary.find(std::string(forUser));
        it != withExcludedDictionary.end() && it->second.asDict())
      userDict = it->second.asDict();
    walkTreeWithPaths(p, [&](const std::string& item, const struct stat& st) {
      if (!shouldExcludeUserFile(item, *userDict) && !shouldExcludeHiddenFile(item, withExcludedDictionary))
        bytes += fileSize(st);
    });
  } else {
    bytes = resolvedFileSize(p);
  }
  return formatedFileSizeAsString(bytes);
}

std::uint64_t totalSizeOfDefaultExclusionForUser(std::string_view user, const platform::PlistDict& excluded) {
  return totalSizeOfExclusion(user, excluded, "Default Exclusion");
}

std::uint64_t totalSizeOfUserExclusionForUser(std::string_view user, const platform::PlistDict& excluded) {
  return totalSizeOfExclusion(user, excluded, "User specified Exclusion");
}

bool shouldExcludeUserFile(std::string_view path, const platform::PlistDict& userDictionary) {
  const auto it = userDictionary.find("User specified Exclusion");
  if (it == userDictionary.end() || !it->second.asDict()) return false;
  for (const auto& [excludedPath, flag] : *it->second.asDict())
    if (flag.boolValue() && platform::Paths::isInside(path, excludedPath)) return true;
  return false;
}

bool shouldExcludeHiddenFile(std::string_view path, const platform::PlistDict& exclusionDictionary) {
  const auto it = exclusionDictionary.find("enableExcludeHiddenFilesKey");
  return it != exclusionDictionary.end() && it->second.boolValue() && isChildOfHiddenFolder(path);
}

std::shared_ptr<const platform::VolumeMonitor> volumeMonitor() {
  VolumeSource& s = volumeSource();
  std::lock_guard lock(s.mutex);
  if (!s.monitor) {
    s.monitor = std::make_shared<const platform::VolumeMonitor>();
    s.volumesRoot = platform::Paths::volumesRoot();
  }
  return s.monitor;
}

void setVolumeMonitorOptionsForTesting(std::optional<platform::VolumeMonitorOptions> options) {
  VolumeSource& s = volumeSource();
  std::lock_guard lock(s.mutex);
  if (!options) {
    s.monitor.reset();
    return;
  }
  s.volumesRoot = options->volumesRoot.empty() ? platform::Paths::volumesRoot() : options->volumesRoot;
  s.monitor = std::make_shared<const platform::VolumeMonitor>(std::move(*options));
}

void resetDeviceListForTesting() {
  DeviceList& list = deviceList();
  std::lock_guard lock(list.mutex);
  list.entries.reset();
}

}  // namespace velmor::DKUtility
