// The scheduled re-enumeration (verify selection) of dedup accounts, run by the 30-second tick, and the
// verify-now request of the settings. Each profile's last-login details name its account; that account's
// settings file, keyed by account user name, holds per account how often to re-enumerate and when it last
// was due. Both files are the profile user's: they are read as that user's files (no link, owner checked,
// size capped) and rewritten atomically as that user's 0600 file. Names from the files pass
// UserDS::isValidName before they reach a path or a request. Call from one thread (the tick's).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PlistValue.h"
#include "platform/ProfileFiles.h"

namespace platform {
class Clock;
}

namespace velmor::daemon {

class ScheduledEnumeration {
 public:
  // What the re-enumeration asks of the rest of the daemon.
  class Host {
   public:
    virtual ~Host() = default;
    virtual bool isDedupAccount(std::string_view account) = 0;
    // An online backup of the account is listed in the current-jobs file.
    virtual bool isOnlineBackupRunning(std::string_view account) = 0;
    // The checksum creation of the account's online enumeration: 0 none, 1 running, 2 finished.
    virtual int checksumStatus(std::string_view account, std::string_view profile) = 0;
    virtual void startEnumeration(const nlohmann::json& details) = 0;
    virtual void stopBackupAndRestartEnumerationAndBackupWithDetails(const nlohmann::json& details) = 0;
  };

  struct ProfileEntry {
    std::string name;
    platform::ProfileFiles::Profile files;
  };

  struct Paths {
    // The last-login details, relative to the home folder.
    std::string loginDetails;
    // The settings file: a format taking the home folder and the account user name.
    std::string settingsFormat;
  };

  // A clock of nullptr means the real clock. Requires: host outlives this object.
  ScheduledEnumeration(Host& host, Paths paths, std::shared_ptr<platform::Clock> clock = nullptr);

  // Whether the entry is due at now, and whether it is a "Days" entry. A missing or non-date
  // "LastEnumeratedTime" (or "EnumerationTime" of "Days") makes it due; a count below 1 counts as 1; an
  // unknown frequency word is no schedule and never due.
  struct Due {
    bool due = false;
    bool days = false;
  };
  static Due isDue(const platform::PlistDict& entry, std::chrono::system_clock::time_point now);

  // The current-jobs file lists an online backup of the account: an entry whose "operationDetailedType" is 0
  // or missing, or in the older layout a dictionary holding "IntBackup".
  static bool isAnyBackupRinning(const platform::PlistDict& currentJobs, std::string_view account);

  // One pass over the profiles: each due entry of a dedup account starts the account's online enumeration
  // when no online backup runs and its checksums are ready; its "LastEnumeratedTime" moves to now either way.
  void checkForEnumeration(const std::vector<ProfileEntry>& profiles);

  // Verify now from the settings: with the profile's login details and settings file present, the account's
  // backup is stopped and its enumeration and backup restarted (cancel type 3), and its time moves to now.
  // False when it did nothing.
  bool enumerationNowFromSetting(std::string_view account, const ProfileEntry& profile);
  bool isVerifyNowButtonPressed() const { return verifyNowPressed_.load(); }

 private:
  // The valid "Username" of the profile's login details, and the path of its settings file.
  std::optional<std::pair<std::string, std::string>> settingsOf(const ProfileEntry& profile) const;
  std::chrono::system_clock::time_point now() const;

  Host& host_;
  const Paths paths_;
  const std::shared_ptr<platform::Clock> clock_;
  std::atomic<bool> verifyNowPressed_{false};
};

}  // namespace velmor::daemon
