#include "daemon/console/LocalDestinationRecords.h"

#include <nlohmann/json.hpp>

#include "common/db/LocalDBQueueWrapper.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DaemonServices.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/DriveIndexFolder.h"
#include "daemon/console/RecordDatabaseHost.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace local_destination_detail {

std::string jsonText(const nlohmann::json& data, const char* key) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whose rights a profile's work on its drive has: the user of that name when it is the profile's, else the
// profile's own ids alone.
platform::FileIdentity::User identityOf(std::string_view name,
                                        const platform::ProfileFiles::Profile& profile) {
  if (auto user = platform::FileIdentity::User::forName(name); user && user->uid == profile.uid) return *user;
  return platform::FileIdentity::User{profile.uid, profile.gid, {}};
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

std::optional<std::string> LocalDestinationRecords::destinationOf(
    std::string_view account, const platform::ProfileFiles::Profile& profile) {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  const auto file = ConfiguredPath::forKey("DestinationDrivePath", {profile.home, account});
  if (!file) return std::nullopt;
  // The user's own file, no link on the way, and never more than a path's worth of bytes read.
  auto destination = platform::ProfileFiles::readText(profile, *file);
  if (!destination) return std::nullopt;
  while (!destination->empty() && (destination->back() == '\n' || destination->back() == '\r')) destination->pop_back();
  if (destination->empty() || destination->front() != '/' || destination->find('\0') != std::string::npos)
    return std::nullopt;
  return platform::Paths::standardize(*destination);
}

std::optional<std::string> LocalDestinationRecords::readDestination(
    std::string_view account, const platform::ProfileFiles::Profile& profile) {
  auto destination = destinationOf(account, profile);
  if (!destination) return std::nullopt;
  std::lock_guard lock(mutex_);
  destination_ = *destination;
  return destination;
}

std::optional<std::string> LocalDestinationRecords::destinationFolder(std::string_view destination,
                                                                      std::string_view account) {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey("LDBLocalFolder", {destination, account});
}

void LocalDestinationRecords::mergeFor(std::string_view account, std::string_view profileName,
                                       const platform::ProfileFiles::Profile& profile,
                                       bool& destinationFound) {
  const auto destination = readDestination(account, profile);
  destinationFound = destination.has_value();
  if (!destination || !isVolume_(*destination)) return;
  if (velmor::DaemonServices::shared()->isDedupServerForUserName(account)) return;
  const auto folder = destinationFolder(*destination, account);
  if (!folder) return;
  std::string why;
  const auto index = DriveIndexFolder::open(identityOf(profileName, profile), *destination, *folder,
                                            std::string(account) + ".dkenc", why);
  if (!index) return;
  merger_.updateMasterDataBase(index->path(), std::string(account));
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
  mergeFor(it->second.stringValue(), consoleUser, *profile, found);
  if (!found) return;
  const std::string current = host_.gVelmorUserName();
  if (!current.empty()) mergeFor(current, consoleUser, *profile, found);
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
  const platform::FileIdentity::User user = identityOf(profileName, *profile);
  const bool dedup = velmor::DaemonServices::shared()->isDedupServerForUserName(account);
  const std::string database = account + ".dkenc";
  // The index as the profile's user reaches it on the destination the profile's own file names; root works
  // only inside that folder and only when the user could have changed the index itself.
  auto indexOn = [&](const std::string& destination) -> std::optional<DriveIndexFolder> {
    auto folder = destinationFolder(destination, account);
    if (!folder) return std::nullopt;
    if (dedup) {
      // A dedup account's database lies one folder deeper, named by the first component of the first path.
      const std::string& first = records.front().front();
      const std::size_t start = first.find_first_not_of('/');
      if (start == std::string::npos) return std::nullopt;
      const std::string component = first.substr(start, first.find('/', start) - start);
      if (!velmor::isSinglePathComponent(component)) return std::nullopt;
      folder = platform::Paths::join(*folder, component);
    }
    std::string why;
    auto index = DriveIndexFolder::open(user, destination, *folder, database, why);
    if (!index)
      velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(
          "The local index of " + account + " for " + profileName + " is left as it is: " + why, true);
    return index;
  };
  const auto destination = readDestination(account, *profile);
  if (!destination) return;
  auto index = indexOn(*destination);
  if (!index) return;
  if (isVolume_(*destination)) merger_.updateMasterDataBase(index->path(), account);
  // Read again, in the same profile's home, in case the drive changed meanwhile.
  const auto again = readDestination(account, *profile);
  if (!again) return;
  if (*again != *destination) index = indexOn(*again);
  if (!index) return;
  // A handle of its own on the existing index, never the shared one: that one is keyed by a path, and this
  // path names the opened folder only while it is open.
  if (const auto wrapper = velmor::LocalDBQueueWrapper::openExisting(index->pathOf(database), dedup))
    wrapper->updateLocalDatabase(records, 1);
}

}  // namespace velmor::daemon
