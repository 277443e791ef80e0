#include "daemon/remote/RecordQueue.h"

#include <algorithm>
#include <deque>

namespace velmor::daemon {

std::optional<std::string> RecordQueue::channelFor(const std::string& type, const std::string& consoleAccount,
                                                   const std::string& macID, const std::string& profile) {
  const std::string prefix = consoleAccount + macID + profile;
  if (type == "OnlineBackupSet") return prefix + "Default BackupSet_" + profile;
  if (type == "LocalBackupSet") return prefix + "LocalBackupSet_" + profile;
  static const std::map<std::string, std::string> suffixes = {
      {"BackupStatus", "_bkpstatus"}, {"Log", "_log"},           {"Scheduler", "_sch"},
      {"Settings", "_setting"},       {"AccountStatus", "_accstatus"}, {"ArchiveCleanup", "_archivecleanup"}};
  const auto it = suffixes.find(type);
  if (it == suffixes.end()) return std::nullopt;
  return prefix + it->second;
}

std::vector<std::string> RecordQueue::fairShare(const std::map<std::string, std::vector<std::string>>& logsByProfile,
                                                std::size_t maximum) {
  struct Pending {
    std::string profile;
    std::deque<std::string> records;
  };
  std::vector<Pending> pending;
  for (const auto& [profile, records] : logsByProfile)
    if (!records.empty()) pending.push_back({profile, {records.begin(), records.end()}});

  std::vector<std::string> result;
  // Each round shares what is left; a round in which no profile leaves anything unused ends the sharing.
  while (maximum > 0 && !pending.empty()) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.records.size() < b.records.size(); });
    const std::size_t share = maximum / pending.size();
    std::size_t carry = 0;
    std::vector<Pending> remaining;
    for (Pending& entry : pending) {
      if (entry.records.size() > share) {
        for (std::size_t i = 0; i < share; ++i) {
          result.push_back(std::move(entry.records.front()));
          entry.records.pop_front();
        }
        remaining.push_back(std::move(entry));
      } else {
        carry += share - entry.records.size();
        for (auto& record : entry.records) result.push_back(std::move(record));
      }
    }
    maximum = carry;
    pending = std::move(remaining);
  }
  return result;
}

}  // namespace velmor::daemon
