#include "daemon/console/LocalDestinationRecords.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/db/LocalDBQueueWrapper.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DaemonServices.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/RecordDatabaseHost.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace local_destination_detail {

void localTrace(const std::string& line) { velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, false); }

bool isFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A plain folder directly inside parent, reached without following a link.
bool isPlainFolderIn(const std::string& parent, const std::string& name) {
  platform::UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  platform::UniqueFd child(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return child.valid();
}

// The folder lies in the destination once every link on the way is resolved: a link planted below the
// destination never takes root's merge or delete out of it.
bool staysInDestination(const std::string& folder, const std::string& destination) {
  char realFolder[PATH_MAX];
  char realDestination[PATH_MAX];
  if (!::realpath(folder.c_str(), realFolder) || !::realpath(destination.c_str(), realDestination)) return false;
  return platform::Paths::isInside(realFolder, realDestination);
}

std::string jsonText(const nlohmann::json& data, const char* key) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace local_destination_detail

using namespace local_destination_detail;

LocalDestinationRecords::LocalDestinationRecords(RecordDatabaseHost& host, IsVolume isVolume, ProfileLookup profiles,
                                                 velmor::DataBaseWrapper::Notifier notifier)
    : host_(host),
      isVolume_(isVolume ? std::move(isVolume) : IsVolume([](std::string_view p) { return velmor::DKUtility::isVolume(p); })),
      profiles_(profiles ? std::move(profiles) : ProfileLookup(platform::ProfileFiles::forUser)),
      merger_(std::move(notifier)) {}

std::string LocalDestinationRecords::mLocalBackupDestinatioPath() const {
  std::lock_guard lock(mutex_);
  return destination_;
}

std::optional<std::string> LocalDestinationRecords::readDestination(std::string_view account,
                                                                    const platform::ProfileFiles::Profile& profile) {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  const auto file = ConfiguredPath::forKey("DestinationDrivePath", {profile.home, account});
  if (!file) return std::nullopt;
  auto destination = platform::ProfileFiles::readText(profile, *file);
  if (!destination) return std::nullopt;
  while (!destination->empty() && (destination->back() == '\n' || destination->back() == '\r')) destination->pop_back();
  if (destination->empty() || destination->front() != '/' || destination->find('\0') != std::string::npos)
    return std::nullopt;
  *destination = platform::Paths::standardize(*destination);
  std::lock_guard lock(mutex_);
  destination_ = *destination;
  return destination;
}

std::optional<std::string> LocalDestinationRecords::destinationFolder(std::string_view destination,
                                                                      std::string_view account) {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey("LDBLocalFolder", {destination, account});
}

void LocalDestinationRecords::mergeFor(std::string_view account, const platform::ProfileFiles::Profile& profile,
                                       bool& destinationFound) {
  const auto destination = readDestination(account, profile);
  destinationFound = destination.has_value();
  if (!destination || !isVolume_(*destination)) return;
  const auto folder = destinationFolder(*destination, account);
  if (!folder || !isFile(platform::Paths::join(*folder, std::string(account) + ".dkenc")) ||
      !staysInDestination(*folder, *destination))
    return;
  if (velmor::DaemonServices::shared()->isDedupServerForUserName(account)) return;
  merger_.updateMasterDataBase(*folder + "/", std::string(account));
}

void LocalDestinationRecords::updateLocalDBinBackground() {
  const std::string consoleUser = host_.currentUserName();
  const auto profile = consoleUser.empty() ? std::nullopt : profiles_(consoleUser);
  if (!profile) return;
  const auto lastLogin = host_.readLastLoginDetails();
  if (!lastLogin) return;
  const auto it = lastLogin->find("VelmorUsername");
  if (it == lastLogin->end() || !it->second.isString()) return;
  bool found = false;
  mergeFor(it->second.stringValue(), *profile, found);
  if (!found) return;
  const std::string current = host_.gVelmorUserName();
  if (!current.empty()) mergeFor(current, *profile, found);
}

void LocalDestinationRecords::deleteRecordInLocalDB(const nlohmann::json& data) {
  if (!data.is_object()) return;
  const std::string account = jsonText(data, "UserName");
  const std::string profileName = jsonText(data, "Profile");
  const auto list = data.find("deleteArray");
  if (!velmor::isValidAccountName(account) || !velmor::isValidAccountName(profileName) || list == data.end() ||
      !list->is_array())
    return;
  std::vector<std::vector<std::string>> records;
  for (const auto& path : *list)
    if (path.is_string() && !path.get<std::string>().empty() && path.get<std::string>().find('\0') == std::string::npos)
      records.push_back({path.get<std::string>()});
  if (records.empty()) return;
  // The requesting profile's destination, both times; another profile's home is never read.
  const auto profile = profiles_(profileName);
  if (!profile) return;
  const auto destination = readDestination(account, *profile);
  if (!destination) return;
  const bool dedup = velmor::DaemonServices::shared()->isDedupServerForUserName(account);
  auto folderFor = [&](const std::string& dest) -> std::optional<std::string> {
    auto folder = destinationFolder(dest, account);
    if (!folder || !dedup) return folder;
    // A dedup account's database lies one folder deeper, named by the first component of the first path.
    const std::string& first = records.front().front();
    const std::size_t start = first.find_first_not_of('/');
    if (start == std::string::npos) return std::nullopt;
    const std::string component = first.substr(start, first.find('/', start) - start);
    if (!velmor::isSinglePathComponent(component) || !isPlainFolderIn(*folder, component)) return std::nullopt;
    return platform::Paths::join(*folder, component);
  };
  auto checked = [&](const std::string& dest) -> std::optional<std::string> {
    auto folder = folderFor(dest);
    if (!folder || !staysInDestination(*folder, dest)) return std::nullopt;
    return folder;
  };
  auto folder = checked(*destination);
  if (!folder) return;
  const std::string database = platform::Paths::join(*folder, account + ".dkenc");
  if (isVolume_(*destination) && isFile(database)) merger_.updateMasterDataBase(*folder + "/", account);
  // Read again, in the same profile's home, in case the drive changed meanwhile.
  const auto again = readDestination(account, *profile);
  if (!again) return;
  folder = checked(*again);
  if (!folder) return;
  const std::string target = platform::Paths::join(*folder, account + ".dkenc");
  // The shared handle would make a missing database: only an existing one is changed.
  if (!isFile(target)) return;
  const auto wrapper = host_.getLocalFMDBQueueWrapperObject(target, dedup);
  if (wrapper) wrapper->updateLocalDatabase(records, 1);
}

}  // namespace velmor::daemon
