// Backup sets the web console sends: a change propagated from another computer of the account, merged into
// the profile's set, and a whole list (request channel, WebSocket route) that replaces it. Both write the
// set's reference files, mark new paths' sizes unknown and ask for the sizes to be calculated again, and for
// a dedup account's online set tell the daemon to restart continuous protection, enumeration and backup.
// Console paths are made absolute and standardised; one with a ".." component or a NUL is refused (the
// enumeration then reads the set with the profile user's rights). Safe to call from any thread: each set's
// read-modify-write runs under the store's lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/remote/ConsoleStoreHost.h"

namespace velmor::daemon {

class ConsoleBackupSets {
 public:
  struct Hooks {
    // The name of the volume mounted at "/" (the boot volume's entry under the volumes root).
    std::function<std::string()> rootVolumeName;
    // The online set's order and size records, and the local set's sizes.
    std::function<void(const std::vector<std::string>& paths, const std::string& profile,
                       const std::string& account)>
        saveOnlineSizes;
    std::function<void(const std::vector<std::string>& paths, const std::string& profile,
                       const std::string& account)>
        saveLocalSizes;
    // Whether a path is a folder, as the profile's user sees it (tests give a table).
    std::function<bool(const std::string& path)> isDirectory;
  };

  // Requires: host and lock outlive this object.
  ConsoleBackupSets(ConsoleStoreHost& host, std::recursive_mutex& lock, Hooks hooks = {});

  // The propagated text as path → flag ('1' include, '0' remove); refused lines are traced and left out.
  static std::map<std::string, char> parsePropagatedText(const std::string& text, const std::string& home,
                                                         bool online);
  // The merge rule: flag '0' removes, a new folder replaces its listed children, a path under a listed folder
  // changes nothing. No duplicates; order not kept.
  static std::vector<std::string> addToBackupset(const std::map<std::string, char>& changes,
                                                 const std::vector<std::string>& existing,
                                                 const std::function<bool(const std::string&)>& isDirectory);

  // type: "OnlineBackupSet" or "LocalBackupSet".
  void updateBackupsetFromPropagation(const std::string& text, const std::string& type, const std::string& profile,
                                      const std::string& account);
  void updateBackupset(const std::vector<std::string>& paths, const std::string& type, const std::string& profile,
                       const std::string& account);

 private:
  struct Files;
  std::optional<Files> filesOf(const platform::ProfileFiles::Profile& user, const std::string& account,
                               bool online) const;
  std::vector<std::string> readList(const platform::ProfileFiles::Profile& user, const std::string& path) const;
  void restartForDedup(const std::string& profile, const std::string& account, bool online);

  ConsoleStoreHost& host_;
  std::recursive_mutex& lock_;
  Hooks hooks_;
};

}  // namespace velmor::daemon
