#include "daemon/remote/BackupSetRecords.h"

#include <algorithm>

#include "common/foundation/AccountNames.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "platform/Paths.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {
namespace backup_set_records_detail {

std::string textOf(const platform::PlistValue& value) {
  if (const auto* text = value.asString()) return *text;
  if (value.isBool() || value.isInteger() || value.isReal()) return std::to_string(value.intValue());
  return {};
}

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string systemRootVolumeName() {
  for (const auto& volume : platform::VolumeMonitor().mountedVolumes())
    if (volume.mountPoint == "/") {
      const auto parts = componentsOf(volume.source);
      return parts.empty() ? std::string() : parts.back();
    }
  return {};
}

}  // namespace backup_set_records_detail

namespace bsr = backup_set_records_detail;

BackupSetRecords::BackupSetRecords(ConsoleStoreHost& host, RootVolumeName rootVolumeName)
    : host_(host), rootVolumeName_(std::move(rootVolumeName)) {
  if (!rootVolumeName_) rootVolumeName_ = bsr::systemRootVolumeName;
}

std::string BackupSetRecords::getBackupsetChanges(const std::string& typeOfBackupSet,
                                                  const std::string& profileName,
                                                  const std::string& userName) const {
  const auto profile = host_.profileFor(profileName);
  const auto file = profile ? ConsoleStoreFiles::backupSetFile(typeOfBackupSet == "OnlineBackupSet"
                                                                  ? ConsoleStoreFiles::SetFile::Online
                                                                  : ConsoleStoreFiles::SetFile::Local,
                                                              *profile, userName)
                            : std::nullopt;
  if (!file) return {};
  const auto list = ConsoleStoreFiles::readHomeValue(*profile, *file);
  if (!list || !list->asArray()) return {};
  std::string text;
  for (const auto& entry : *list->asArray()) {
    const auto* path = entry.asString();
    if (!path || path->empty()) continue;
    text += *path + (ConsoleStoreFiles::isDirectory(*profile, *path) ? "/\r\n" : "\r\n");
  }
  return text;
}

nlohmann::json BackupSetRecords::getBackupSetSizeDetailsForBackupType(
    const std::string& typeOfBackupSet, const std::string& profileName, const std::string& userName,
    bool shouldHandleCurrentVolumePath) const {
  nlohmann::json entries = nlohmann::json::array();
  const auto profile = host_.profileFor(profileName);
  if (!profile || !velmor::isValidAccountName(userName)) return entries;
  auto display = [&](const std::string& path) {
    std::string shown = path;
    if (ConsoleStoreFiles::isDirectory(*profile, path) && (shown.empty() || shown.back() != '/'))
      shown += "/";
    return shouldHandleCurrentVolumePath ? addCurrentVolumePathComponent(shown, *profile) : shown;
  };
  const bool online = typeOfBackupSet == "OnlineBackupSet";
  if (online && host_.typeOfUser(userName) == 2) {
    const auto entriesPath = ConsoleStoreFiles::backupSetFile(ConsoleStoreFiles::SetFile::DedupEntries, *profile, userName);
    const auto sizes = entriesPath ? ConsoleStoreFiles::readHome(*profile, *entriesPath) : std::nullopt;
    for (const auto& [path, value] : sizes.value_or(platform::PlistDict{})) {
      std::string size, count;
      if (ConsoleStoreFiles::exists(*profile, path)) {
        const auto* fileSize = value.find("fileSize");
        const auto* fileCount = value.find("fileCount");
        size = fileSize ? bsr::textOf(*fileSize) : "scanning";
        count = fileCount ? bsr::textOf(*fileCount) : "scanning";
      } else {
        const auto* isFile = value.find("IsFile");
        size = count = isFile && bsr::textOf(*isFile) == "0" ? "Folder is missing" : "File is missing";
      }
      entries.push_back({{"path", display(path)}, {"size", size}, {"count", count}});
    }
    return entries;
  }
  const auto file = ConsoleStoreFiles::homePath(
      online ? "NewOnlineBackupsetSizePath" : "NewLocalBackupsetSizePath", *profile, userName);
  const auto sizes = file ? ConsoleStoreFiles::readHome(*profile, *file) : std::nullopt;
  for (const auto& [path, value] : sizes.value_or(platform::PlistDict{})) {
    std::string size, count;
    if (const auto* text = value.asString()) {
      if (ConsoleStoreFiles::exists(*profile, path)) {
        size = *text == "--" ? std::string() : *text;
      } else {
        size = count = "File/Folder is missing";
      }
    }
    entries.push_back({{"path", display(path)}, {"size", size}, {"count", count}});
  }
  return entries;
}

std::string BackupSetRecords::addCurrentVolumePathComponent(
    const std::string& path, const platform::ProfileFiles::Profile& profile) const {
  const auto parts = bsr::componentsOf(path);
  const std::string first = parts.empty() ? std::string() : parts.front();
  const std::string volumes = platform::Paths::standardize(platform::Paths::volumesRoot());
  const auto volumesParts = bsr::componentsOf(volumes);
  static const std::vector<std::string> kPlain = {"Documents", "Desktop", "Pictures", "Music", "home"};
  if (first.empty() || std::find(kPlain.begin(), kPlain.end(), first) != kPlain.end() ||
      (!volumesParts.empty() && first == volumesParts.front()))
    return path;
  const std::string name = rootVolumeName_();
  if (name.empty() || name == "." || name == "..") return path;
  const std::string joined = volumes + "/" + name + (path.front() == '/' ? path : "/" + path);
  return ConsoleStoreFiles::exists(profile, joined) ? joined : path;
}

}  // namespace velmor::daemon
