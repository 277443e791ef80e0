// The console's periodic-cleanup record and verify-selection text, both ways, and the bookkeeping files of a
// backup set changed from the console: the online set's order and size files and the local set's sizes.
// The cleanup values live in the account's entry of the profile's application settings, the verify setting
// in the profile's verify-selection file. Safe to call from any thread: each file's read-modify-write runs
// under the store's lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "daemon/remote/ConsoleStoreHost.h"
#include "platform/Clock.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

class ConsoleCleanupRecords {
 public:
  struct Hooks {
    std::shared_ptr<platform::Clock> clock;  // empty: the real one
    // The mount table read for volume-like folders (empty: the system's).
    platform::VolumeMonitorOptions volumes;
    // Used space of the file system mounted at a folder (empty: statfs).
    std::function<std::optional<std::uint64_t>(const std::string& folder)> usedSpace;
    // Stops the local set's background size calculation before its sizes are rewritten.
    std::function<void()> stopLocalBackgroundSizeCalculator;
    // The wait between two tries of writing the local size files (empty: sleeps).
    std::function<void(std::chrono::seconds)> pause;
  };
  static constexpr int kLocalSizeTries = 3;

  // Requires: host and lock outlive this object.
  ConsoleCleanupRecords(ConsoleStoreHost& host, std::recursive_mutex& lock, Hooks hooks = {});

  // "arch_cleanup_checked", "freq_days", "freq_percent": absent ones and -1 leave their settings.
  void updatePeriodicCleanupDetailsInClient(const std::string& profile, const std::string& account,
                                            const nlohmann::json& values);
  // The record text, or (inXmlFormat false) the values as a JSON object, up to the first one missing.
  std::optional<std::string> updatePeriodicCleanupSettingsInPresesistance(const std::string& profile,
                                                                          const std::string& account,
                                                                          bool inXmlFormat) const;

  // "DD:HH:MM": DD days at HH:MM, or with DD "00" every HH hours at minute MM. Anything but three fields
  // changes nothing; the same setting again writes nothing.
  void parseAndWriteVerifyBackupsetSettingWithData(const std::string& text, const std::string& profile,
                                                   const std::string& account);
  // The account's setting as that text ("02:" and the present time without one); hourly ones read back
  // as the same interval.
  std::string fetchAndCreateVerifyBackupsetSettingForProfile(const std::string& profile,
                                                             const std::string& account) const;

  // The online set's order, entry and size files, volume-like folders first, then folders, then the rest.
  void saveDedupBackupsetData(const std::vector<std::string>& paths, const std::string& profile,
                              const std::string& account);
  // The local set's sizes: a volume-like folder gets its file system's used space, others keep theirs.
  void saveLocalBackup(const std::vector<std::string>& paths, const std::string& profile, const std::string& account);

 private:
  std::optional<std::string> settingsFile(const platform::ProfileFiles::Profile& user) const;
  std::optional<std::string> verifyFile(const platform::ProfileFiles::Profile& user) const;
  bool isVolumeLike(const std::string& path) const;

  ConsoleStoreHost& host_;
  std::recursive_mutex& lock_;
  Hooks hooks_;
};

}  // namespace velmor::daemon
