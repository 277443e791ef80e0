/*
 * Turns the items of a backup set into the distinct backup databases they lead to, then has
 * attribute lists made and uploaded for each. The work runs on a queue: the databases are looked
 * up under the profile user's identity, that identity is dropped, and a private run folder is made
 * for the lists. One manager, configured once, stores and uploads database after database. The run
 * folder may go only after the manager has waited for its uploads, since they take their files
 * from it.
 */
#include "daemon/legacy/LegacyXattrStep.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/LegacyPreferences.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_xattr_detail {

// stat follows links, so a link to a folder counts as a folder here.
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder can be listed with the calling thread's identity.
bool isReadableFolder(const std::string& path) {
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return false;
  ::closedir(folder);
  return true;
}

// Strictly below: "/Volumes/T" is below "/Volumes", but "/Volumes" itself and "/VolumesX" are not.
bool startsWithFolder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// A fresh run folder (mode 0700) below the account's "TimeMachine" folder; nullopt when it cannot be made.
std::optional<std::string> makeRunFolder(const std::string& account) {
  // The name helps to form a path, so it is checked before the lookup.
  if (!isValidAccountName(account)) return std::nullopt;
  const auto root = ConfiguredPath::forKey("RootUserFolder", {account});
  if (!root) return std::nullopt;
  const std::string parent = *root + "/TimeMachine";
  std::error_code ignored;
  // A failure here needs no check of its own: without the parent folder mkdtemp fails and the
  // caller gets nullopt.
  std::filesystem::create_directories(parent, ignored);
  ::chmod(parent.c_str(), 0700);
  // mkdtemp writes the unique name over the six X's in this buffer, so the string must be writable
  // and is itself the result.
  std::string pattern = parent + "/run-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return pattern;
}

}  // namespace legacy_xattr_detail

using namespace legacy_xattr_detail;

LegacyXattrStep::LegacyXattrStep(LegacyKind kind, std::string profile, ClientVDXattrBackupManager::UploadRunner runner,
                                 std::shared_ptr<platform::DispatchQueue> queue)
    : kind_(kind),
      profile_(std::move(profile)),
      runner_(std::move(runner)),
      queue_(queue ? std::move(queue) : platform::DispatchQueue::global()) {}

std::optional<std::string> LegacyXattrStep::databasePathFor(const std::string& item) {
  return databasePathFor(item, platform::Paths::volumesRoot());
}

std::optional<std::string> LegacyXattrStep::databasePathFor(const std::string& item, const std::string& volumesRoot) {
  // A set item is an absolute path; standardizing anything else would make "~" a home.
  if (item.empty() || item.front() != '/') return std::nullopt;
  std::string path = platform::Paths::standardize(item);
  const std::string volumes = platform::Paths::standardize(volumesRoot);
  // A volume that holds a database is extended to it: "/Volumes/T" becomes
  // "/Volumes/T/Backups.backupdb". The folder test runs with whatever identity the calling thread
  // has.
  if (startsWithFolder(path, volumes) && isFolder(path + "/" + kDatabaseName)) path += std::string("/") + kDatabaseName;
  // Only a quick filter on the text. The loop below asks for a whole component, so
  // "/x/Backups.backupdb.old" passes here but climbs to "/" and gives nullopt, while
  // "/Volumes/T/Backups.backupdb/Mac/Latest" is cut back to the database.
  if (path.find(kDatabaseName) == std::string::npos) return std::nullopt;
  while (!path.empty() && path != "/" && platform::Paths::lastComponent(path) != kDatabaseName)
    path = platform::Paths::parent(path);
  if (platform::Paths::lastComponent(path) != kDatabaseName) return std::nullopt;
  return path;
}

// Online accounts of type 1 or 2 leave out the destination path. For the others "Mac1" and
// "/Volumes/T/Backups.backupdb" give "/Mac1/Volumes/T/Backups.backupdb"; a destination that
// already starts with a slash gets no second one.
std::string LegacyXattrStep::serverLocation(LegacyKind kind, int accountType, const std::string& destinationPath,
                                            const std::string& databasePath) {
  if (kind == LegacyKind::online && (accountType == 1 || accountType == 2)) return "/" + databasePath;
  const std::string joined = destinationPath + databasePath;
  return !destinationPath.empty() && destinationPath.front() == '/' ? joined : "/" + joined;
}

std::string LegacyXattrStep::folderName(std::size_t n) {
  std::string name;
  // Each name is longer than the one before, so no two databases of a run share a folder: 3 gives
  // "123", 11 gives "1234567891011".
  for (std::size_t i = 1; i <= n; ++i) name += std::to_string(i);
  return name;
}

void LegacyXattrStep::configure(ClientVDXattrBackupManager& manager, const Run& run) const {
  const ClientUser& user = run.user;
  // A local backup uses the encoded password and key whatever the user's kind, and the same flag
  // picks the executable. SetZTSUser below still gets the user's own flag.
  const bool zts = kind_ == LegacyKind::local || user.isZTSUser();
  manager.SetUserName(user.UserName());
  manager.setDeviceID(run.accountType == 2 ? run.deviceId : "");
  manager.SetPassword(zts ? user.EncodedPwd() : user.Password());
  manager.SetPrivateKeyPath(zts ? user.EncodedPvtKey() : user.PrivateKey());
  manager.SetServerIP(user.ZTSServerIP());
  manager.SetPortStr(user.Port());
  manager.SetZTSUser(user.isZTSUser());
  manager.SetDefaultKeyFlag(user.isDefaultKey());
  manager.SetExecutorPath(LegacyPreferences::executablePath(run.accountType, zts, kind_));
  if (kind_ == LegacyKind::local) manager.setMIsLocalBackup(true);
  manager.setProfile(profile_);
}

void LegacyXattrStep::backupXattributes(Run run, std::function<void()> done) {
  // The task holds its own copy of the step, so the step may be destroyed before the queue gets to
  // it.
  queue_->async([run = std::move(run), done = std::move(done), self = *this]() {
    try {
      // Standard exceptions stop here so that done is still called. The early returns in runNow()
      // reach it too, so done means the run has ended, not that lists were uploaded.
      self.runNow(run);
    } catch (const std::exception& error) {
      EngineTrace::interactive(std::string("The attribute lists could not be made: ") + error.what(), true);
    }
    if (done) done();
  });
}

void LegacyXattrStep::runNow(const Run& run) const {
  if (run.backupSet.empty()) return;
  // The databases, found with the user's rights: root never lists what the user could not.
  std::vector<std::string> databases;
  // The resource is root's to read: looked up before the user's identity is taken.
  const std::string volumes = platform::Paths::volumesRoot();
  {
    std::optional<platform::FileIdentity> identity;
    // An unknown profile leaves identity empty and ends the run, rather than searching with the
    // daemon's own rights.
    if (const auto user = platform::FileIdentity::User::forName(profile_)) identity.emplace(*user);
    if (!identity || !identity->ok()) {
      EngineTrace::interactive("The attribute lists are not made: the profile's rights could not be taken", true);
      return;
    }
    std::set<std::string> seen;
    for (const auto& item : run.backupSet) {
      const auto database = databasePathFor(item, volumes);
      // Two items inside one database lead to the same path, and the set lets only the first
      // through.
      if (!database || !isReadableFolder(*database) || !seen.insert(*database).second) continue;
      databases.push_back(*database);
    }
  }
  // Made after the identity's block has closed, because this folder is the daemon's and not the
  // user's.
  const auto runFolder = makeRunFolder(run.user.UserName());
  if (!runFolder) {
    EngineTrace::interactive("The attribute lists are not made: no work folder", true);
    return;
  }
  ClientVDXattrBackupManager manager(runner_);
  configure(manager, run);
  for (std::size_t i = 0; i < databases.size(); ++i) {
    const std::string folder = *runFolder + "/" + folderName(i + 1);
    // A folder that cannot be made costs only its own database; the rest keep their numbers and go
    // on.
    if (::mkdir(folder.c_str(), 0700) != 0) continue;
    manager.storeXattributesForTimeMachine(databases[i], folder);
    manager.backupFile(folder, serverLocation(kind_, run.accountType, run.destinationPath, databases[i]));
  }
  manager.waitForUploads();
  std::error_code ignored;
  std::filesystem::remove_all(*runFolder, ignored);
}

}  // namespace velmor::daemon
