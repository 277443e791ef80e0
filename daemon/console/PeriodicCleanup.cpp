/*
 * Runs the server cleanup for each local user who qualifies, one after another on the calling
 * thread. A pass claims the running flag, asks accountFor about each user, and hands the result to
 * a PeriodicCleanupRun while holding the process-wide cleanup lock. accountFor reads the user's
 * property lists afresh in every pass, so changed settings count from the next one. The flag is
 * the only state that passes share.
 */
#include "daemon/console/PeriodicCleanup.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/console/CleanupRunLock.h"
#include "daemon/console/DaemonAutosync.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/dedup/ArchiveCleanupController.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace periodic_detail {

// The pointer leads into the caller's dictionary and is good only while that lives unchanged. A
// missing dictionary and a missing key both give null.
const platform::PlistValue* entryOf(const std::optional<platform::PlistDict>& dict, const std::string& key) {
  if (!dict) return nullptr;
  const auto it = dict->find(key);
  return it == dict->end() ? nullptr : &it->second;
}

// A null entry or a missing key gives 0, so callers needn't check first.
long long integerOf(const platform::PlistValue* entry, const char* key) {
  const platform::PlistValue* value = entry ? entry->find(key) : nullptr;
  return value ? value->intValue(0) : 0;
}

// The entries of a property-list array of texts in the user's home; nullopt without a readable array.
std::optional<std::vector<std::string>> textArray(const platform::ProfileFiles::Profile& profile,
                                                  const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const auto text = platform::ProfileFiles::readText(profile, *path);
  if (!text) return std::nullopt;
  const auto list = platform::PropertyList::parse(*text);
  // An empty array is still an answer and gives an empty list; nullopt is kept for a file that is
  // missing, unreadable or not an array. Entries that aren't text are left out.
  if (!list || !list->asArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const platform::PlistValue& value : *list->asArray())
    if (const std::string* entry = value.asString()) out.push_back(*entry);
  return out;
}

}  // namespace periodic_detail

PeriodicCleanup::PeriodicCleanup(Host host) : host_(std::move(host)) {}

void PeriodicCleanup::trace(const std::string& line) const {
  if (host_.trace) host_.trace(line);
}

bool PeriodicCleanup::isPeriodicCleanupEnabled(const std::optional<platform::PlistDict>& settings,
                                               const std::string& account) {
  const platform::PlistValue* entry = periodic_detail::entryOf(settings, account);
  const platform::PlistValue* on = entry ? entry->find("AutomaticSync") : nullptr;
  return on && on->boolValue(false);
}

std::string PeriodicCleanup::machineFolderFor(const std::string& account) {
  if (const auto path = ConfiguredPath::forKey("MultiplePCStateFilePath")) {
    if (const auto state = platform::LockedPlist::read(*path)) {
      const auto entry = state->find(account);
      const platform::PlistValue* name = entry == state->end() ? nullptr : entry->second.find("MultipleMacFolderName");
      // An empty stored name counts as none, so the machine's name is used instead.
      if (name && name->asString() && !name->asString()->empty()) return *name->asString();
    }
  }
  return DKUtility::machineName();
}

// Checks first, collects second: a user without a valid name, profile, login details or enabled
// setting drops out before anything is created on disk.
std::optional<PeriodicCleanupRun::Account> PeriodicCleanup::accountFor(const std::string& user) const {
  using namespace periodic_detail;
  if (!isValidAccountName(user) || !host_.profileFor) return std::nullopt;
  const auto profile = host_.profileFor(user);
  if (!profile) return std::nullopt;
  const auto login = DaemonAutosync::lastLoginDetails(*profile);
  if (!login) return std::nullopt;
  const platform::PlistValue* name = entryOf(login, "Username");
  // The name comes from a file in the user's home and becomes part of the paths built below, so it
  // has to pass the account-name check first.
  if (!name || !name->asString() || !isValidAccountName(*name->asString())) return std::nullopt;
  const std::string account = *name->asString();
  // Stays empty when the file can't be read, which the next check treats as cleanup switched off.
  std::optional<platform::PlistDict> settings;
  if (const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile->home}))
    settings = platform::ProfileFiles::readDictionary(*profile, *path);
  if (!isPeriodicCleanupEnabled(settings, account)) return std::nullopt;
  // Marked as no storage-service account: not cleaned; unmarked, the setting alone decides.
  if (const platform::PlistValue* zts = entryOf(login, "isZTS"); zts && !zts->boolValue(true)) return std::nullopt;

  PeriodicCleanupRun::Account out;
  out.name = account;
  out.profileName = user;
  out.profile = *profile;
  // Without a host function the type is 1, which also means no record folder below.
  out.type = host_.typeOfUser ? host_.typeOfUser(account) : 1;
  out.machineFolder = machineFolderFor(account);
  const platform::PlistValue* entry = entryOf(settings, account);
  // Days and percentage are 0 when the settings don't give them.
  out.numberOfDays = integerOf(entry, "mNumberOfDays");
  out.percentage = integerOf(entry, "mPercentageOfFiles");
  // Without a readable size file the backup set is worked out from an empty dictionary.
  platform::PlistDict sizes;
  if (const auto path = ConfiguredPath::forKey("DedupBackupsetSize", {profile->home, account}))
    if (auto dict = platform::ProfileFiles::readDictionary(*profile, *path)) sizes = std::move(*dict);
  out.backupSet = ArchiveCleanupController::normalizedBackupSet(
      sizes, std::nullopt, textArray(*profile, ConfiguredPath::forKey("systemDiskPartitionDetails", {profile->home})),
      platform::Paths::volumesRoot());
  if (host_.database) out.database = host_.database(account, user);
  // The root user's folder is made before the count file's path is handed out, so the run finds
  // its folder there. Without a root folder path no count file is set.
  if (const auto root = RecordDatabasePaths::forAccount("RootUserFolder", account)) {
    velmor::createDirectoryHierarchyAtPath(*root);
    out.countFile = RecordDatabasePaths::forAccount("PeriodicCleanupFileList", account).value_or("");
  }
  // Only types 0 and 3 get the older record database's folder.
  if (out.type == 0 || out.type == 3) out.recordFolder = RecordDatabasePaths::folder(account).value_or("");
  out.sessionLogsFolder = ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}).value_or("");
  return out;
}

std::optional<std::vector<PeriodicCleanupRun::Result>> PeriodicCleanup::performPeriodicCleanupOperation() {
  // exchange returns the previous value, so of two simultaneous starts just one sees false and
  // goes on. This return comes before the guard below exists; otherwise a refused start would
  // clear the flag of the pass still running.
  if (running_.exchange(true)) return std::nullopt;
  // Clears the flag on every way out, an exception included; a flag left set would refuse all
  // later passes.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag.store(false); }
  } clear{running_};
  trace("Periodic cleanup start");
  std::vector<PeriodicCleanupRun::Result> results;
  // Without a user list the pass returns an empty result, not nullopt, which means that another
  // pass is running.
  const auto users = host_.homeDirProfile ? host_.homeDirProfile() : std::map<std::string, std::string>{};
  for (const auto& [home, user] : users) {
    const auto account = accountFor(user);
    // Users who don't qualify are passed over before the lock is requested, so they never wait for
    // another cleanup. The lock guard belongs to one turn of the loop and ends with it.
    if (!account || !host_.runServices) continue;
    // One cleanup run of the process at a time, for the whole run.
    const auto guard = CleanupRunLock::acquire("Periodic Cleanup");
    trace("Start  of periodic cleanup for user: " + account->name + " profile: " + user);
    results.push_back(PeriodicCleanupRun(host_.runServices(account->name, user, account->profile)).run(*account));
    trace("End  of periodic cleanup for user: " + account->name + " profile: " + user);
  }
  return results;
}

}  // namespace velmor::daemon
