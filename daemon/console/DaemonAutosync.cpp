#include "daemon/console/DaemonAutosync.h"

#include <unistd.h>

#include "common/db/LocalPathPresence.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/ProxyController.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/AccountFacts.h"
#include "common/db/DataBaseController.h"
#include "daemon/console/CleanupLogUpload.h"
#include "daemon/console/PeriodicCleanupRun.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace daemon_autosync_detail {

std::string textOf(const platform::PlistDict& dict, const std::string& key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// The folder of the delete list and the secret files: the account's folder is root's and is only passed
// through; the profile's folder below it belongs to the user the utility runs as.
std::optional<std::string> deletionFolder(const std::string& account, const platform::ProfileFiles::Profile& profile,
                                          const std::string& profileName) {
  const auto root = RecordDatabasePaths::forAccount("RootUserFolder", account);
  if (!root || !isValidAccountName(profileName)) return std::nullopt;
  velmor::createDirectoryHierarchyAtPath(*root);
  if (!platform::SecureFile::createFolderInFolder(*root, "Delete", 0711).ok()) return std::nullopt;
  const std::string folder = platform::Paths::join(*root, "Delete");
  if (!platform::SecureFile::createFolderInFolder(folder, profileName, 0700,
                                                  platform::SecureFile::Owner{profile.uid, profile.gid})
           .ok())
    return std::nullopt;
  return platform::Paths::join(folder, profileName);
}

}  // namespace daemon_autosync_detail

std::optional<platform::PlistDict> DaemonAutosync::lastLoginDetails(const platform::ProfileFiles::Profile& profile) {
  const auto relative = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  return platform::ProfileFiles::readDictionary(profile, platform::Paths::join(profile.home, relative));
}

StorageUtilityDeletion::Outcome DaemonAutosync::deleteOnServer(const StorageUtilityDeletion::Account& storage,
                                                               const std::vector<std::string>& paths,
                                                               std::function<void(const std::string&)> trace,
                                                               const std::string& listName) {
  if (storage.workFolder.empty()) {
    StorageUtilityDeletion::Outcome outcome;
    outcome.failure = "no folder for the delete list";
    return outcome;
  }
  const auto proxy = ProxyController::initWithProxyDetailsFilePath(velmor::DKLocalizedString("ProxySetting"));
  StorageUtilityDeletion::Services deletion;
  deletion.proxyArgument = proxy.proxyArgument();
  deletion.proxyEnvironment =
      storage.runAsUser ? proxy.proxyEnvironmentFor(*storage.runAsUser) : proxy.proxyEnvironment();
  deletion.trace = std::move(trace);
  const StorageUtilityDeletion utility(deletion);
  return listName.empty() ? utility.deleteFiles(storage, paths) : utility.deleteList(storage, paths, listName);
}

StorageUtilityDeletion::Account DaemonAutosync::storageAccount(const std::string& account,
                                                               const std::string& consoleUser,
                                                               const platform::ProfileFiles::Profile& profile) {
  using daemon_autosync_detail::textOf;
  StorageUtilityDeletion::Account out;
  out.name = account;
  out.type = velmor::DaemonServices::shared()->typeOfUser(account);
  {
    if (const auto login = lastLoginDetails(profile)) {
      // The server is stored under the account's name; the encoded password is read in its older
      // scrambled form and never written back.
      if (const std::string server = textOf(*login, account); !server.empty()) out.server = server;
      if (login->count("EPassword")) out.password = velmor::decryptedString(textOf(*login, "EPassword"));
    }
  }
  if (const auto key = velmor::DKUtility::privateKeyFileForUser(account)) out.encoded = key->encoded;
  if (!AccountFacts::isDefaultKeySetForUser(account))
    out.privateKey = velmor::DKUtility::privateKeyEncodedStringForUser(account);
  out.port = velmor::DaemonServices::shared()->getZTSSrvPort(consoleUser);
  if (const auto info = RecordDatabasePaths::forAccount("DeviceInfoPath", account))
    if (const auto dict = platform::PropertyList::readDictionary(*info)) out.deviceId = textOf(*dict, "device_id");
  out.workFolder = daemon_autosync_detail::deletionFolder(account, profile, consoleUser).value_or("");
  if (profile.uid != ::geteuid()) {
    out.owner = platform::SecureFile::Owner{profile.uid, profile.gid};
    out.runAsUser = consoleUser;
  }
  return out;
}

DaemonAutosync::DaemonAutosync(Send send, std::function<void()> trimTraces, Database database,
                               SignedInLookup signedIn)
    : send_(std::move(send)),
      trimTraces_(std::move(trimTraces)),
      database_(std::move(database)),
      signedIn_(std::move(signedIn)) {}

std::function<void(const std::vector<std::string>&)> DaemonAutosync::cleanupTableRemoval(const Database& database,
                                                                                       const std::string& account,
                                                                                       const std::string& profile,
                                                                                       int type) {
  return [database, account, profile, type](const std::vector<std::string>& deleted) {
    const auto db = database ? database(account, profile) : nullptr;
    if (!db) return;
    // The run's server paths carry no machine folder; the table keeps its own for this computer.
    std::vector<std::string> paths;
    for (const std::string& name : deleted) paths.push_back(PeriodicCleanupRun::tablePath(name, type, ""));
    PeriodicCleanupRun::removeFromCleanupTable(*db, type, profile, std::move(paths), db->store().mpcName());
  };
}

bool DaemonAutosync::uploadCleanupLog(const std::string& account, const std::string& consoleUser,
                                      const platform::ProfileFiles::Profile& profile, bool storageService,
                                      const CleanupLogIndex::Entry& entry, const std::vector<std::string>& messages,
                                      std::chrono::system_clock::time_point end, const std::string& machineFolder,
                                      const std::optional<SignedIn>& signedIn) {
  const auto storage = storageAccount(account, consoleUser, profile);
  const int type = velmor::DaemonServices::shared()->typeOfUser(account);
  CleanupLogUpload::Settings settings;
  settings.userName = account;
  settings.password =
      storage.password ? *storage.password : AccountFacts::passwordForAccount(account, consoleUser).value_or("");
  if (const auto login = lastLoginDetails(profile)) settings.server = daemon_autosync_detail::textOf(*login, "serverName");
  // The signed-in account's loaded credentials serve only an upload under one of its own names.
  if (signedIn && !account.empty() && (signedIn->userName == account || signedIn->velmorUserName == account)) {
    if (!signedIn->password.empty()) settings.password = signedIn->password;
    if (!signedIn->server.empty()) settings.server = signedIn->server;
  }
  settings.port = "--port=" + storage.port;
  const bool dedup = type == 1 || type == 2;
  settings.utilityPath = velmor::DKLocalizedString(
      !storageService ? "SchedulerExecuterPath" : dedup ? "ExecuterPathDedupZTS" : "ExecuterPathZTS");
  settings.isZTS = storageService;
  settings.isDefaultKey = AccountFacts::isDefaultKeySetForUser(account);
  settings.privateKeyPath = RecordDatabasePaths::privateKeyFile(account);
  return CleanupLogUpload().upload(account, settings, entry, machineFolder, end, messages);
}

std::string DaemonAutosync::stateMachineFolder(const std::string& account) {
  const auto path = ConfiguredPath::forKey("MultiplePCStateFilePath");
  if (!path) return {};
  const auto state = platform::LockedPlist::read(*path);
  if (!state) return {};
  const auto entry = state->find(account);
  if (entry == state->end()) return {};
  const platform::PlistValue* enabled = entry->second.find("EnableMultipleMacBackupKey");
  const platform::PlistValue* name = entry->second.find("MultipleMacFolderName");
  if (!enabled || !enabled->asString() || *enabled->asString() != "1" || !name || !name->asString())
    return {};
  return *name->asString();
}

void DaemonAutosync::perform(const std::string& account) const {
  const auto trace = [](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
  };
  if (!isValidAccountName(account)) return;
  const std::string consoleUser = DKUtility::lastConsoleUserName();
  const auto profile = platform::ProfileFiles::forUser(consoleUser);
  const auto folder = RecordDatabasePaths::folder(account);
  if (!profile || !folder) {
    trace("Automatic sync skipped: no console user's profile or record-database folder");
    return;
  }
  AutosyncRun::Account input;
  input.name = account;
  input.profile = *profile;
  input.details = RecordDatabaseDetails::read(account).value_or(platform::PlistDict{});
  input.password = AccountFacts::passwordForAccount(account, consoleUser);
  input.recordFolder = *folder;
  input.stateMachineFolder = stateMachineFolder(account);
  const std::string userName = daemon_autosync_detail::textOf(input.details, "User Name");
  input.isW2Account = AccountFacts::isW2Account(userName.empty() ? account : userName, consoleUser);

  AutosyncRun::Services services;
  const auto presence = std::make_shared<LocalPathPresence>();
  services.presence = [presence](std::string_view path) { return presence->stateOfPath(path); };
  services.now = [] { return std::chrono::system_clock::now(); };
  services.send = send_;
  services.domainIsValid = [] { return DomainResponseHandler::isValidResponse(); };
  services.interfaceTrace = [](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
  };
  services.sessionLog = [](const std::string& line, bool flush) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonSession(line, flush);
  };
  services.interactiveSessionLog = [](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logDunmeerSession(line, true);
  };
  services.trace = trace;
  services.trimTraces = trimTraces_;
  input.type = velmor::DaemonServices::shared()->typeOfUser(account);
  services.storageDelete = [&](const std::vector<std::string>& paths) {
    return deleteOnServer(storageAccount(account, consoleUser, *profile), paths, trace);
  };
  services.uploadLog = [&](const CleanupLogIndex::Entry& entry, const std::vector<std::string>& messages,
                          std::chrono::system_clock::time_point end) {
    const auto flag = input.details.find("Account Type");
    const bool storageService = flag != input.details.end() && RecordDatabaseDetails::isYes(&flag->second);
    // The machine-folder property of the older flow is never set here: the computer's name names the folder.
    const auto signedIn = signedIn_ ? std::optional<SignedIn>(signedIn_()) : std::nullopt;
    if (!uploadCleanupLog(account, consoleUser, *profile, storageService, entry, messages, end, {}, signedIn))
      trace("Automatic sync: no folder to upload the cleanup log from");
  };
  if (database_) services.cleanupTableRemoval = cleanupTableRemoval(database_, account, consoleUser, input.type);
  const auto result = AutosyncRun(services).run(input);
  if (!result.status.empty())
    trace("Automatic sync of " + account + ": " + result.status + ", " +
          std::to_string(result.deleted.size()) + " deleted of " + std::to_string(result.pass.chosen.size()) +
          " chosen");
}

}  // namespace velmor::daemon
