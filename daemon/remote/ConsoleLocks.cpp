#include "daemon/remote/ConsoleLocks.h"

#include <array>

#include "common/foundation/AccountNames.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace console_locks_detail {

// The console's lock positions; nullptr marks a position it does not use.
constexpr std::array<const char*, 34> kPositions = {
    "chk_cdp",      "chk_7dayalert", "chk_pwroff",   "chk_wake",          "chk_asksave",
    "chk_update",   "chk_autopause", nullptr,        nullptr,             "exclude",
    "nxttrftimeDB", "freqDB",        "cutoffDB",     "emailDB",           "desknotiDB",
    "missschDB",    "nxttrftimeLB",  "freqLB",       "cutoffLB",          "emailLB",
    "desknotiLB",   "missschLB",     "Default BackupSet", "LocalBackupSet", "arch_cleanup",
    "fail_val",     nullptr,         "verify_bkset", "stop_schedule_backup", "notify_missing",
    "chk_multiupld", "start_monitor", "use_menuicons", "show_hidden"};

std::vector<std::string> splitComma(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find(',', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (!part.empty()) out.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool listNames(const std::string& list, const std::string& account) {
  // "all" as an entry of its own: a name that merely holds those letters is no wildcard.
  const std::string lowered = remote_text::lowerAscii(account);
  for (const auto& name : splitComma(list))
    if (name == lowered || name == "all") return true;
  return false;
}

}  // namespace console_locks_detail

const char* ConsoleLocks::keyAtPosition(std::size_t position) {
  return position < console_locks_detail::kPositions.size() ? console_locks_detail::kPositions[position] : nullptr;
}

platform::PlistDict ConsoleLocks::getLockState(const std::string& lockString) {
  platform::PlistDict locks;
  for (std::size_t i = 0; i < lockString.size(); ++i) {
    const char* key = keyAtPosition(i);
    if (!key) continue;
    const char c = lockString[i];
    locks[key] = std::int64_t(c >= '0' && c <= '9' ? c - '0' : 0);
  }
  return locks;
}

platform::PlistDict ConsoleLocks::fetchLockSettings(const std::string& positions, bool value) {
  platform::PlistDict locks;
  for (const auto& part : console_locks_detail::splitComma(positions)) {
    if (part.size() > 2 || part.find_first_not_of("0123456789") != std::string::npos) continue;
    if (const char* key = keyAtPosition(std::stoul(part))) locks[key] = value;
  }
  return locks;
}

std::optional<platform::PlistDict> ConsoleLocks::readLockDetails(const std::string& account) const {
  const auto path = ConsoleStoreFiles::machinePath("lockDetailsPath", account);
  if (!path) return std::nullopt;
  return ConsoleStoreFiles::readMachine(*path);
}

bool ConsoleLocks::writeLockDetails(const platform::PlistDict& locks, const std::string& account) const {
  const auto path = ConsoleStoreFiles::machinePath("lockDetailsPath", account);
  return path && ConsoleStoreFiles::updateMachine(*path, [&](platform::PlistDict& table) { table = locks; });
}

bool ConsoleLocks::mergeLockDetails(const platform::PlistDict& locks, const std::string& account) const {
  const auto path = ConsoleStoreFiles::machinePath("lockDetailsPath", account);
  return path && ConsoleStoreFiles::updateMachine(*path, [&](platform::PlistDict& table) {
           for (const auto& [key, value] : locks) table[key] = value;
         });
}

bool ConsoleLocks::shouldAcceptPropagationChangesforOpForLock(const std::string& key, const std::string& account,
                                                              const std::optional<std::string>& backupSet) const {
  std::string formed = key;
  if (backupSet) formed += *backupSet == "LocalBackupSet" ? "LB" : "DB";
  const auto table = readLockDetails(account);
  if (!table) return true;
  std::string guard = formed;
  if (formed == "slide_pcnotuse" || formed == "slide_pcuse" || formed == "slide_throttle")
    guard = "chk_autopause";
  else if (formed == "cmb_cdp")
    guard = "chk_cdp";
  else if (formed == "lst_partexclude")
    guard = "exclude";
  else if (formed == "cmb_7dayalert")
    guard = "chk_7dayalert";
  const auto it = table->find(guard);
  const bool locked = it != table->end() && it->second.intValue() != 0;
  if (locked)
    DaemonTrace::remote(platform::format("Propagated change of %@ refused: locked for user %@", formed, account));
  return !locked;
}

bool ConsoleLocks::writeNotificationSwitch(const std::string& value, const std::string& account) {
  const auto path = ConsoleStoreFiles::machinePath("NotificationDetailsRootFilePath", account);
  return path && ConsoleStoreFiles::updateMachine(*path, [&](platform::PlistDict& details) {
           if (!value.empty()) details["adminNotificationEnableState"] = platform::PlistValue(value).intValue();
         });
}

void ConsoleLocks::updateLockChangesInClientWithUsername(const std::string& account,
                                                         const std::string& profile) const {
  // Every application signed in to the account; the message names the profile the change came for.
  host_.sendDataForUser(nlohmann::json{{"type", "RemoteManage"},
                                       {"data",
                                        {{"ChannelType", "UpdateLockDetails"},
                                         {"profile", profile},
                                         {"UserName", account},
                                         {"tabType", "AllTabs"}}}},
                        100, std::string(), account);
}

bool ConsoleLocks::applyAdminLocks(const std::string& account, const std::string& lockUsers,
                                   const std::string& lockPositions, const std::string& unlockUsers,
                                   const std::string& unlockPositions) const {
  if (!velmor::isValidAccountName(account)) return false;
  if (console_locks_detail::listNames(lockUsers, account) && !lockPositions.empty()) {
    DaemonTrace::remote(
        platform::format("Locks received on data pull for Settings : %@  User: %@", lockPositions, account));
    return mergeLockDetails(fetchLockSettings(lockPositions, true), account);
  }
  if (console_locks_detail::listNames(unlockUsers, account) && !unlockPositions.empty()) {
    DaemonTrace::remote(
        platform::format("UnLocks received on data pull for Settings : %@  User: %@", unlockPositions, account));
    return mergeLockDetails(fetchLockSettings(unlockPositions, false), account);
  }
  DaemonTrace::remote(platform::format("Skipping admin Propagation for user : %@", account));
  return false;
}

}  // namespace velmor::daemon
