/*
 * Binds a listing updater to one backup and passes the run's events on to it. The factories
 * resolve the account's paths, hand them to the manager and return a feed holding either the
 * online or the local manager, never both; each later call takes its path by which of the two is
 * set. Finished files arrive as JSON progress records, of which the online side takes just the
 * file name and the local side a converted dictionary. For a local run, addFilesToDB writes and
 * waits, while backupDidComplete changes the updater's state.
 */
#include "daemon/core/ListingFeed.h"

#include <cmath>

#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace listing_feed_detail {

// The values are positional, so their order must follow the fields of LDBDetailsValues. The fifth
// is the flag that the older engine's binding takes from its run's isZTSUser; here server type 0
// sets it.
LDBDetailsValues detailsValues(const BackupListingContext& backup) {
  const VelmorUserData& account = backup.account;
  return {account.userName(), account.loggedUserName(), account.zTSServerIP(), account.webServerIP(),
          backup.serverType == 0, account.isDefaultKeyAccount()};
}

std::string deviceIdOf(const std::string& account) {
  const auto path = ConfiguredPath::forKey("DeviceInfoPath", {account});
  // Each failure on the way gives an empty id, so a missing or unreadable device file does not
  // stop the local binding.
  if (!path) return {};
  const auto info = platform::PropertyList::readDictionary(*path);
  if (!info) return {};
  const auto found = info->find("device_id");
  return found == info->end() ? std::string() : found->second.stringValue();
}

}  // namespace listing_feed_detail

std::optional<ListingBinding> ListingFeed::onlineBinding(const BackupListingContext& backup) {
  const std::string user = backup.account.userName();
  const auto folder = ConfiguredPath::forKey("LDBFolder", {user});
  if (!folder) return std::nullopt;
  ListingBinding bound;
  bound.userName = user;
  bound.profileName = backup.profile;
  bound.mpcName = backup.account.mpcName();
  bound.serverType = backup.serverType;
  bound.ldbFolder = *folder;
  // Only the listing folder is required. A file or temporary folder with no configured place
  // becomes an empty text and the binding still succeeds.
  bound.ldbDetailsFile = ConfiguredPath::forKey("LDBDetailsFilePath", {user}).value_or("");
  bound.userDetailsFile = ConfiguredPath::forKey("UserDetailsPath", {user}).value_or("");
  bound.ldbTempFolder = ConfiguredPath::forKey("LDBTempFolderPath", {user}).value_or("");
  bound.loggedUserName = backup.account.loggedUserName();
  bound.serverAddress = backup.account.zTSServerIP();
  bound.webServerAddress = backup.account.webServerIP();
  bound.isDefaultKeyAccount = backup.account.isDefaultKeyAccount();
  return bound;
}

std::optional<LocalListingBinding> ListingFeed::localBinding(const BackupListingContext& backup) {
  return localBinding(backup.localBackupDrivePath, backup.account.userName(), backup.account.mpcName(),
                      listing_feed_detail::detailsValues(backup));
}

std::optional<LocalListingBinding> ListingFeed::localBinding(const std::string& drive, const std::string& account,
                                                             const std::string& mpcName,
                                                             const LDBDetailsValues& details) {
  if (drive.empty() || account.empty()) return std::nullopt;
  const auto folder = ConfiguredPath::forKey("LDBLocalFolder", {drive, account});
  if (!folder) return std::nullopt;
  LocalListingBinding bound;
  bound.userName = account;
  bound.mpcName = mpcName;
  // The path ends in a slash either way: "/Volumes/D/index" becomes "/Volumes/D/index/", and a
  // text that already ends in one is kept as it is.
  bound.pathToUpdate = folder->ends_with("/") ? *folder : *folder + "/";
  bound.volumesRoot = platform::Paths::volumesRoot();
  bound.deviceId = listing_feed_detail::deviceIdOf(account);
  bound.ldbDetailsFile = ConfiguredPath::forKey("LDBDetailsLocalFilePath", {account}).value_or("");
  bound.details = details;
  return bound;
}

std::shared_ptr<ListingFeed> ListingFeed::forOnlineBackup(std::shared_ptr<VelmorDBManager> manager,
                                                          const BackupListingContext& backup) {
  const auto bound = onlineBinding(backup);
  if (!manager || !bound) return nullptr;
  manager->setCoreOperationUserObject(*bound);
  // The manager is kept per account and serves one run after another, so both flags are set anew
  // here instead of carrying over from the run before.
  manager->setMDBOperationDone(false);
  manager->setIsCDP(backup.startType == CoreOperationRequest::kCDPStart);
  return std::shared_ptr<ListingFeed>(new ListingFeed(std::move(manager), nullptr, backup.serverType));
}

std::shared_ptr<ListingFeed> ListingFeed::forLocalBackup(std::shared_ptr<LocalVelmorDBManager> manager,
                                                         const BackupListingContext& backup) {
  const auto bound = localBinding(backup);
  // The checks run left to right: the binding is dereferenced only once it is known to exist, and
  // the running flag below is raised only when the manager has accepted it.
  if (!manager || !bound || !manager->setCoreOperationUserObject(*bound)) return nullptr;
  manager->setMIsLocalBackupRunning(true);
  return std::shared_ptr<ListingFeed>(new ListingFeed(nullptr, std::move(manager), backup.serverType));
}

platform::PlistDict ListingFeed::localRecord(const nlohmann::json& record) {
  platform::PlistDict out;
  if (!record.is_object()) return out;
  // Nulls, arrays and nested objects are left out. Integers are tested before numbers in general,
  // because is_number is also true for them and would turn them into doubles.
  for (const auto& [key, value] : record.items()) {
    if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else if (value.is_boolean()) {
      out[key] = value.get<bool>();
    } else if (value.is_number_integer()) {
      out[key] = value.get<std::int64_t>();
    } else if (value.is_number()) {
      out[key] = value.get<double>();
    }
  }
  // The progress copy's "filesize" is the size as the user reads it ("1.2 KB"); the index keeps bytes.
  const auto bytes = record.find("fileSizeInBytes");
  // A record with "filesize" "1.2 KB" and "fileSizeInBytes" 1229 ends with "filesize" "1229", as
  // text. When the byte count is absent, negative or not finite, the copied "filesize" stays.
  if (bytes != record.end() && bytes->is_number()) {
    const double size = bytes->get<double>();
    if (std::isfinite(size) && size >= 0) out["filesize"] = std::to_string(static_cast<long long>(size));
  }
  return out;
}

// An online record without a text "filename" is dropped silently; a local one is passed on
// whatever it holds.
void ListingFeed::addBackedUpFile(const nlohmann::json& record) {
  if (online_) {
    const auto name = record.is_object() ? record.find("filename") : record.end();
    if (name != record.end() && name->is_string()) online_->addBackedUpFile(name->get<std::string>());
  } else if (local_) {
    local_->addBackedUpFile(localRecord(record));
  }
}

void ListingFeed::backupDidComplete(bool success) {
  if (online_) {
    if (success) online_->setIsOperationFinished(true);
    // Rsync accounts' files go to the journals on the manager's own ticks.
    if (serverType_ != 3) online_->drain();
  } else if (local_) {
    // A failed or cancelled run takes no more files; what it sent is still indexed.
    if (!success) local_->stopDBOperation();
    local_->setMIsLocalBackupRunning(false);
  }
}

// Only an online feed can have an answer; a local one gives nullopt.
std::optional<UnrecordedFiles> ListingFeed::unrecordedFiles() const {
  return online_ ? online_->unrecordedFiles() : std::nullopt;
}

void ListingFeed::addFilesToDB() {
  if (!local_) return;
  // The end message follows: a restore started on it must find every file of the run in the index.
  local_->addFilesToDB();
  local_->waitForBatches();
}

}  // namespace velmor::daemon
