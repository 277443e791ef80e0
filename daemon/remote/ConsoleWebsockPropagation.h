// Changes the web console propagates, in the WebSocket route's form: lists of settings, schedules, backup
// sets and configuration values read from the console's database, each value carrying a time stamp. A value
// is applied when its time stamp is later than the last one accepted for its key (per account and profile,
// in the profile's details file). The first receipt for an account that is no sub-account only records the
// time stamps, except for locks and the notification switch. Messages name the profile concerned. Safe to
// call from any thread: the details file's read-modify-write runs under the store's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/remote/ConsoleBackupSets.h"
#include "daemon/remote/ConsoleLocks.h"
#include "daemon/remote/ConsolePropagation.h"
#include "daemon/remote/ConsoleStoreHost.h"

namespace velmor::daemon {

class ConsoleWebsockPropagation {
 public:
  // Requires: every argument outlives this object. appliers: settings, scheduler and periodic cleanup.
  ConsoleWebsockPropagation(ConsoleStoreHost& host, ConsoleLocks& locks, ConsolePropagation& propagation,
                            ConsoleBackupSets& sets, std::recursive_mutex& lock, ConsolePropagation::Appliers appliers);

  // data: {"content": {"settings": [...], "scheduler": [...], "backupset": [...], "config": [...]}}.
  void parseWebsockPropagationData(const nlohmann::json& data, const std::string& account,
                                   const std::string& profile, bool isSubAcc);
  bool shouldAcceptWebsockPropagationChanges(const std::string& key, std::int64_t timeStamp,
                                             const std::string& account,
                                             const std::optional<std::string>& backupSet,
                                             const std::string& profile);
  // Whether a set's path is one of its home-relative default folders ("defaultbackupset", "localbackupset").
  static bool isPartOfDefaultBackupSet(const std::string& lowerSetName, const std::string& path);

 private:
  // The "value" of an element's JSON text when its time stamp is accepted.
  std::optional<nlohmann::json> accepted(const nlohmann::json& text, const std::string& key,
                                         const std::string& account, const std::optional<std::string>& set,
                                         const std::string& profile);
  void settings(const nlohmann::json& list, const std::string& account, const std::string& profile, bool skip);
  void scheduler(const nlohmann::json& list, const std::string& account, const std::string& profile, bool skip);
  void config(const nlohmann::json& list, const std::string& account, const std::string& profile, bool skip);
  void backupSets(const nlohmann::json& list, const std::string& account, const std::string& profile, bool skip);
  void tell(const char* channelType, const std::string& account, const std::string& profile) const;

  ConsoleStoreHost& host_;
  ConsoleLocks& locks_;
  ConsolePropagation& propagation_;
  ConsoleBackupSets& sets_;
  std::recursive_mutex& lock_;
  ConsolePropagation::Appliers appliers_;
};

}  // namespace velmor::daemon
