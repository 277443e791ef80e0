#include "daemon/remote/ConsoleFolderTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/XmlEscaping.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/RestoreDestination.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace tree_detail {


std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

constexpr const char* kEmptyItem = "<item type=\"\" name=\"\"/>\r\n";

}  // namespace tree_detail

using namespace tree_detail;

ConsoleFolderTree::ConsoleFolderTree(PageCommandContext context, std::vector<std::string> defaultLines,
                                     std::function<bool(const std::string& folder)> isNetworkDrive)
    : context_(std::move(context)), defaultLines_(std::move(defaultLines)), isNetworkDrive_(std::move(isNetworkDrive)) {}

bool ConsoleFolderTree::showHiddenFiles() const {
  if (!context_.profile) return false;
  // The profile's settings list, which the application writes.
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {context_.profile->home});
  if (!path) return false;
  const auto settings = ProfileFileReader::readPropertyList(*context_.profile, *path);
  const platform::PlistValue* entry = settings ? settings->find(context_.account) : nullptr;
  const platform::PlistValue* flag = entry ? entry->find("ShowHiddenFilesKey ") : nullptr;
  return flag && flag->boolValue();
}

std::optional<std::vector<ConsoleFolderTree::Listed>> ConsoleFolderTree::entriesAsUser(const std::string& folder) const {
  const platform::FileIdentity identity(context_.user());
  if (!identity.ok()) return std::nullopt;
  auto fd = platform::SecureFile::openFolder(folder);
  if (!fd.valid()) return std::nullopt;
  const int listed = ::dup(fd.get());
  if (listed < 0) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (!dir) {
    ::close(listed);
    return std::nullopt;
  }
  std::vector<Listed> entries;
  // Enough to fill the answer; the cap is applied by the caller.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // A link to a folder is a folder the browser may open (the listing of it is confined on its own); the
    // link is followed with the user's rights.
    bool folderEntry = ::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    if (!folderEntry && S_ISLNK(info.st_mode))
      folderEntry = ::fstatat(fd.get(), name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
    entries.push_back({name, folderEntry});
    if (entries.size() > 50'000) break;
  }
  return entries;
}

std::optional<std::string> ConsoleFolderTree::confinedFolder(const std::string& name) const {
  if (!context_.profile) return std::nullopt;
  const std::string folder = replaceAll(replaceAll(name, "\\", "/"), "//", "/");
  if (folder.empty() || folder.front() != '/' || platform::Paths::hasDotDotComponent(folder) || folder.find('\0') != std::string::npos)
    return std::nullopt;
  const auto resolved = RestoreDestination::resolvedPath(platform::Paths::standardize(folder));
  if (!resolved) return std::nullopt;
  const std::string homeText = platform::Paths::standardize(context_.profile->home);
  const std::string home = RestoreDestination::resolvedPath(homeText).value_or(homeText);
  const std::string volumes = platform::Paths::standardize(platform::Paths::volumesRoot());
  if (platform::Paths::isInside(*resolved, home)) return resolved;
  if (platform::Paths::isInside(*resolved, volumes) && *resolved != volumes && context_.onMountedVolume(*resolved))
    return resolved;
  return std::nullopt;
}

std::string ConsoleFolderTree::treeViewRequested(const std::string& name) const {
  DaemonTrace::remote(platform::format("Treeview channel. request: %@ %@ ", name.substr(0, 512), context_.traceTail()));
  const bool root = name == "root";
  const std::string volumes = platform::Paths::standardize(platform::Paths::volumesRoot());
  std::string answer;
  std::string folder;
  if (root) {
    for (const auto& line : defaultLines_) answer += line;
    folder = volumes;
    if (!isNetworkDrive_) velmor::DKUtility::updateListOfNetworkDevices();
  } else {
    const auto confined = confinedFolder(name);
    if (!confined) {
      DaemonTrace::remote(platform::format("Treeview channel. folder %@ refused. %@", name.substr(0, 512),
                                           context_.traceTail()));
      return kEmptyItem;
    }
    folder = *confined;
  }
  const auto entries = entriesAsUser(folder);
  const bool hidden = showHiddenFiles();
  const std::string home = context_.profile ? platform::Paths::standardize(context_.profile->home) : std::string();
  int counted = 0;
  for (const Listed& entry : entries.value_or(std::vector<Listed>())) {
    if (!hidden && entry.name.front() == '.') continue;
    // The home's default folders are shown by the root answer already.
    if (!root && folder == home &&
        std::find(defaultLines_.begin(), defaultLines_.end(),
                  platform::format("<item type=\"d\" name=\"%@/%@/\"/>\r\n", home, entry.name)) != defaultLines_.end())
      continue;
    if (counted > kMaxEntries) break;
    if (root) {
      const std::string path = volumes + "/" + entry.name + "/";
      const bool network = isNetworkDrive_ ? isNetworkDrive_(path) : velmor::DKUtility::IsNetworkDrive(path);
      // A folder left behind by an unmounted volume is no drive to browse.
      if (entry.isFolder && (network || !context_.onMountedVolume(volumes + "/" + entry.name))) {
        ++counted;
        continue;
      }
      answer += platform::format("<item type=\"%@\" name=\"%@/%@%@\"/>\r\n", std::string(entry.isFolder ? "drive" : "f"),
                                 volumes, velmor::escapedXmlAttributeValue(entry.name),
                                 std::string(entry.isFolder ? "/" : ""));
    } else {
      answer += platform::format("<item type=\"%@\" name=\"%@%@\"/>\r\n", std::string(entry.isFolder ? "d" : "f"),
                                 velmor::escapedXmlAttributeValue(entry.name), std::string(entry.isFolder ? "/" : ""));
    }
    ++counted;
  }
  return answer.empty() ? std::string(kEmptyItem) : answer;
}

std::string ConsoleFolderTree::localBackupDrives() const {
  DaemonTrace::remote(platform::format("Treeview channel. LocalBackup drives requested. %@ ", context_.traceTail()));
  const std::string volumes = platform::Paths::standardize(platform::Paths::volumesRoot());
  std::string answer;
  for (const Listed& entry : entriesAsUser(volumes).value_or(std::vector<Listed>())) {
    if (entry.name.front() == '.' || !entry.isFolder) continue;
    // Only a volume mounted now can take a local backup.
    if (!context_.onMountedVolume(volumes + "/" + entry.name)) continue;
    answer += platform::format("<item type=\"d\" name=\"%@\"/>\r\n", velmor::escapedXmlAttributeValue(entry.name));
  }
  return answer;
}

}  // namespace velmor::daemon
