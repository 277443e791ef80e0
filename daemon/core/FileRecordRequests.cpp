#include "daemon/core/FileRecordRequests.h"

#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "daemon/engine/DriveIndexFolder.h"
#include "daemon/console/LocalDestinationRecords.h"
#include "daemon/console/RecordDatabaseController.h"
#include "daemon/console/RestoreDeletionCleanup.h"
#include "daemon/core/ClientLinkConnection.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/managers/LocalDBQueueRegistry.h"
#include "platform/DispatchQueue.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

std::optional<std::string> FileRecordRequests::knownDestination(std::string_view account,
                                                                std::string_view profile) {
  // Read on the loop thread from a file the user controls: bounded before a byte is read, never followed.
  const auto owner = platform::ProfileFiles::forUser(profile);
  if (!owner) return std::nullopt;
  return LocalDestinationRecords::destinationOf(account, *owner);
}

bool FileRecordRequests::isPathInsideFolder(std::string_view path, std::string_view folder) {
  auto resolved = [](std::string_view p) -> std::optional<std::string> {
    if (p.empty() || p.find('\0') != std::string_view::npos) return std::nullopt;
    char buffer[PATH_MAX];
    if (!::realpath(std::string(p).c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
  };
  const auto realPath = resolved(path);
  const auto realFolder = resolved(folder);
  return realPath && realFolder && platform::Paths::isInside(*realPath, *realFolder);
}

void FileRecordRequests::deleteFilesFromDB(const nlohmann::json& data, const Socket& socket) {
  if (!data.is_object()) return;
  DaemonTrace::daemon("DeleteFilesFromDB Received");
  const std::string account = Fields::text(data, "UserName");
  const std::string profile = Fields::text(data, "Profile");
  if (!Fields::plainNames({account, profile}) || !socket || !socket->mayActForProfile(profile)) {
    Fields::refuseMessage("DeleteFilesFromDB", "invalid account or profile");
    return;
  }
  // A profile changes only the records of accounts its own login details name.
  if (!controller_.registry().profileLoginDetailsNameAccount(profile, account)) {
    Fields::refuseMessage("DeleteFilesFromDB", "the profile's login details do not name the account");
    return;
  }
  if (Fields::text(data, "Location") == "Local") {
    // The account's destination file decides where the database is; a destination the request names
    // must lie in it.
    if (Fields::has(data, "DestinationDrivePath")) {
      const auto destination = knownDestination(account, profile);
      if (!destination || !isPathInsideFolder(Fields::text(data, "DestinationDrivePath"), *destination)) {
        Fields::refuseMessage("DeleteFilesFromDB",
                              "the destination is not the account's local backup destination");
        return;
      }
    }
    if (!Fields::has(data, "deleteArray") || !data.at("deleteArray").is_array()) return;
    controller_.recordDatabase().deleteRecordInLocalDB(data);
    return;
  }
  // Deleted on the server from the restore view: those files leave the cleanup table.
  UserDS* registry = &controller_.registry();
  platform::DispatchQueue::global()->async([registry, account, profile] {
    RestoreDeletionCleanup::Host host;
    host.database = [registry](const std::string& user, const std::string& name) {
      return registry->dbControllerForUser(user, name);
    };
    host.typeOfUser = [registry](const std::string& user) { return registry->typeOfUser(user); };
    host.profileFor = [](const std::string& name) { return platform::ProfileFiles::forUser(name); };
    RestoreDeletionCleanup(std::move(host))
        .removeEntriesFromDkfile_cleanupAfterRestoreDelete(account, profile);
  });
}

void FileRecordRequests::localReIndexing(const nlohmann::json& data, const Socket& socket) {
  if (!data.is_object()) return;
  const std::string account = Fields::text(data, "UserName");
  if (!Fields::plainNames({account}) || !socket) {
    Fields::refuseMessage("LocalReIndexing", "invalid account");
    return;
  }
  // The database belongs to the destination of the account on the client's own profile (for root: the
  // console user's).
  const auto uid = socket->peerUid();
  std::string profile =
      uid && *uid != 0 ? socket->peerUserName().value_or("") : controller_.getConsoleUserName();
  if (!Fields::plainNames({profile}) ||
      !controller_.registry().profileLoginDetailsNameAccount(profile, account)) {
    Fields::refuseMessage("LocalReIndexing", "the profile's login details do not name the account");
    return;
  }
  // The account's index as the profile's user reaches and may write it, inside the account's destination.
  const auto destination = knownDestination(account, profile);
  const auto user = platform::FileIdentity::User::forName(profile);
  const std::string database = platform::Paths::standardize(Fields::text(data, "DBPath"));
  const std::string name = platform::Paths::lastComponent(database);
  std::string why = "the account has no local backup destination";
  std::optional<DriveIndexFolder> index;
  if (name != account + ".dkenc")
    why = "the database is not the account's index";
  else if (destination && user)
    index = DriveIndexFolder::open(*user, *destination, platform::Paths::parent(database), name, why);
  if (!index) {
    Fields::refuseMessage("LocalReIndexing",
                          "the database is not one the profile's user may change in the account's "
                          "local backup destination: " +
                              why);
    return;
  }
  // Every later reader and writer of that index opens the rebuilt file, through the folder just checked.
  const bool reopened = LocalDBQueueRegistry::shared().deleteOldAndRecreateLocalFMDBQueueWrapperObject(
                            std::make_shared<const DriveIndexFolder>(std::move(*index)), name,
                            controller_.registry().isDedupServerForUserName(account)) != nullptr;
  DaemonTrace::daemon(reopened ? "LocalReIndexing: the index of account " + account + " is opened again"
                               : "LocalReIndexing: no handle of the index of account " + account +
                                     " is open; its next user opens the rebuilt file");
}

}  // namespace velmor::daemon
