#include "daemon/console/DaemonUnlimitedCleanup.h"

#include <cstdlib>
#include <thread>

#include "common/db/LocalPathPresence.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/ProxyController.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/AccountFacts.h"
#include "daemon/console/CleanupLogUpload.h"
#include "daemon/console/DaemonAutosync.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/console/UnlimitedPlanCleanup.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace daemon_unlimited_detail {

void trace(const std::string& line) { velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

std::string textOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

long long ceilingPercent() {
  const std::string text = Settings::shared().text("UnlimitedCleanupMaxPercent", "");
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 100) return UnlimitedPlanCleanup::kDefaultCeilingPercent;
  return value;
}

}  // namespace daemon_unlimited_detail

DaemonUnlimitedCleanup::DaemonUnlimitedCleanup(Send send, std::function<void()> trimTraces)
    : send_(std::move(send)), trimTraces_(std::move(trimTraces)) {}

void DaemonUnlimitedCleanup::tick() {
  using daemon_unlimited_detail::textOf;
  const std::string consoleUser = DKUtility::lastConsoleUserName();
  const auto profile = platform::ProfileFiles::forUser(consoleUser);
  if (!profile) return;
  const auto login = DaemonAutosync::lastLoginDetails(*profile);
  if (!login) return;
  const std::string account = textOf(*login, "DunmeerUserName");
  if (!isValidAccountName(account)) return;
  const auto infoPath = RecordDatabasePaths::forAccount("UserInfoPath", account);
  const auto info = infoPath ? platform::PropertyList::readDictionary(*infoPath) : std::nullopt;
  if (!info || !UnlimitedPlanCleanup::isEligible(*info)) return;
  startRun([this, account, consoleUser] { perform(account, consoleUser); });
}

DaemonUnlimitedCleanup::~DaemonUnlimitedCleanup() {
  std::lock_guard lock(mutex_);
  if (worker_.joinable()) worker_.join();
}

bool DaemonUnlimitedCleanup::startRun(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  // The last run has ended; its thread is joined before the next one starts.
  if (worker_.joinable()) worker_.join();
  running_ = true;
  worker_ = std::thread([this, work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      daemon_unlimited_detail::trace(std::string("Unlimited-plan cleanup ended: ") + e.what());
    } catch (...) {
      daemon_unlimited_detail::trace("Unlimited-plan cleanup ended by an unknown error");
    }
    running_ = false;
  });
  return true;
}

void DaemonUnlimitedCleanup::perform(const std::string& account, const std::string& consoleUser) const {
  const auto profile = platform::ProfileFiles::forUser(consoleUser);
  const auto folder = RecordDatabasePaths::folder(account);
  if (!profile || !folder) return;
  UnlimitedPlanCleanup::Account input;
  input.name = account;
  input.profile = *profile;
  input.details = RecordDatabaseDetails::read(account);
  input.password = AccountFacts::passwordForAccount(account, consoleUser);
  input.recordFolder = *folder;
  input.machineFolder = DaemonAutosync::stateMachineFolder(account);
  input.ceilingPercent = daemon_unlimited_detail::ceilingPercent();
  if (input.details) {
    const std::string userName = daemon_unlimited_detail::textOf(*input.details, "User Name");
    input.isW2Account = AccountFacts::isW2Account(userName.empty() ? account : userName, consoleUser);
  }

  UnlimitedPlanCleanup::Services services;
  const auto presence = std::make_shared<LocalPathPresence>();
  services.presence = [presence](std::string_view path) { return presence->stateOfPath(path); };
  services.now = [] { return std::chrono::system_clock::now(); };
  services.send = send_;
  services.domainIsValid = [] { return DomainResponseHandler::isValidResponse(); };
  services.interfaceTrace = [](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
  };
  services.trimTraces = trimTraces_;
  services.trace = daemon_unlimited_detail::trace;
  services.sessionLog = [](const std::string& line, bool flush) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonSession(line, flush);
  };
  services.storageDelete = [&](const std::vector<std::string>& paths) {
    auto storage = DaemonAutosync::storageAccount(account, consoleUser, *profile);
    storage.unlimitedPlanForm = true;
    // The encoded password of the account's own login details, read in the older form only.
    if (const auto path = ConfiguredPath::forKey("LoginDetailsFilePath", {profile->home, account}))
      if (const auto login = platform::ProfileFiles::readDictionary(*profile, *path); login && login->count("EPassword"))
        storage.password = velmor::decryptedString(daemon_unlimited_detail::textOf(*login, "EPassword"));
    return DaemonAutosync::deleteOnServer(storage, paths, daemon_unlimited_detail::trace);
  };
  services.uploadLog = [&](const CleanupLogIndex::Entry& entry, const std::vector<std::string>& messages,
                          std::chrono::system_clock::time_point end) {
    const auto storage = DaemonAutosync::storageAccount(account, consoleUser, *profile);
    CleanupLogUpload::Settings settings;
    const auto login = DaemonAutosync::lastLoginDetails(*profile);
    settings.userName = account;
    settings.password = storage.password ? *storage.password : input.password.value_or("");
    if (login) settings.server = daemon_unlimited_detail::textOf(*login, "serverName");
    settings.port = "--port=" + storage.port;
    const auto flag = input.details ? input.details->find("Account Type") : platform::PlistDict::const_iterator();
    const bool storageService =
        input.details && flag != input.details->end() && RecordDatabaseDetails::isYes(&flag->second);
    const bool dedup = storage.type == 1 || storage.type == 2;
    settings.utilityPath = velmor::DKLocalizedString(
        !storageService ? "SchedulerExecuterPath" : dedup ? "ExecuterPathDedupZTS" : "ExecuterPathZTS");
    settings.isZTS = storageService;
    settings.isDefaultKey = AccountFacts::isDefaultKeySetForUser(account);
    settings.privateKeyPath = RecordDatabasePaths::privateKeyFile(account);
    CleanupLogUpload().upload(account, settings, entry, input.machineFolder, end, messages);
  };
  const auto result = UnlimitedPlanCleanup(services).run(input);
  if (result.ran && !result.status.empty())
    daemon_unlimited_detail::trace("Unlimited-plan cleanup of " + account + ": " + result.status + ", " +
                                   std::to_string(result.deleted.size()) + " deleted of " +
                                   std::to_string(result.candidates.size()) + " gone");
}

}  // namespace velmor::daemon
