#include "daemon/console/DaemonAutosync.h"

#include "common/db/LocalPathPresence.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/AccountFacts.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/LockedPlist.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

DaemonAutosync::DaemonAutosync(Send send) : send_(std::move(send)) {}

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

  AutosyncRun::Services services;
  const auto presence = std::make_shared<LocalPathPresence>();
  services.presence = [presence](std::string_view path) { return presence->stateOfPath(path); };
  services.now = [] { return std::chrono::system_clock::now(); };
  services.send = send_;
  services.trace = trace;
  const auto result = AutosyncRun(services).run(input);
  if (!result.status.empty())
    trace("Automatic sync of " + account + ": " + result.status + ", " +
          std::to_string(result.deleted.size()) + " deleted of " + std::to_string(result.pass.chosen.size()) +
          " chosen");
}

}  // namespace velmor::daemon
