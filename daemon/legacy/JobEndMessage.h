// The end of an older job as the clients hear it: the pause file cleared, the job's last progress message
// to the monitors and (when the console's profile is signed in to the job's account) to its applications,
// the local records of a dedup backup flushed, "Terminate" and the resume state to the monitors, and the
// bandwidth timer stopped. It also writes the account's one logout line per job and reads and writes the
// account's quota file. A failure inside the job-end message is caught and traced; it never ends the
// daemon. Owned by the daemon controller; safe to call from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/QuotaCache.h"

namespace velmor::daemon {

class JobEndMessage {
 public:
  using Json = nlohmann::json;

  // The fields of the older job read here, as one snapshot.
  struct Job {
    std::string CurrentSchedulerUser;  // account of the running older job
    std::string ScheduleOpType;        // its operation text
    std::string scheduleVelmorUserName;  // the velmorUserName of the current schedule item, if any
    std::string guserName;
    std::string gVelmorUserName;
    bool mISCDPBackupRunning = false;
    bool mIsLocalBackup = false;
    bool isRestore = false;
    bool mIsBackupRunning = false;
  };
  enum class Engine { one, two };

  struct Host {
    std::function<Job()> job;
    std::function<void(const Json& message, int tag)> sendToAllMonitors;
    std::function<void(const Json& message, int tag, std::string_view account)> sendToApplicationsOfAccount;
    std::function<std::string()> consoleUserName;
    // The account the profile is signed in to, empty when none.
    std::function<std::string(std::string_view profile)> userLoggedInProfile;
    std::function<bool(std::string_view account)> isDedupServerForUserName;
    // The pending records: of the local backup, and of one engine's online batch.
    std::function<void()> flushLocalRecords;
    std::function<void(Engine engine)> flushEngineRecords;
    std::function<void()> stopBandwidthThrottle;
    // Daemon trace and daemon session log (both written out at once); empty: the daemon's loggers.
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&)> daemonSession;
    bool isVelmorApplication = true;
  };

  static constexpr int kTagProgress = 100;
  static constexpr int kTagScheduledBackupStatus = 4;
  static constexpr int kTagSetResumeState = 8;

  explicit JobEndMessage(Host host);

  void closeBackupProgressWindow();
  // "<account> has logged out" to the daemon session log, once per job and only with an account name.
  void logoutStr();
  static std::string logoutLine(std::string_view account);
  // A new older job starts: its logout line and its application message may come again.
  void jobStarted();
  void setShouldSendScheduleProgress(bool send) { shouldSendScheduleProgress_.store(send); }
  bool shouldSendScheduleProgress() const { return shouldSendScheduleProgress_.load(); }

  // The job's account's quota file, as numbers.
  QuotaCache::Figures getQuotaDetails() const;
  // Stores both figures in the account's quota file; false when nothing was written.
  bool updateQuotaDetails(const QuotaCache::Figures& figures) const;

 private:
  void sendEndMessages(const Job& job);
  void trace(const std::string& line) const;

  Host host_;
  std::atomic<bool> shouldSendScheduleProgress_{false};
  std::atomic<bool> isUpdatedUserLogoutMsg_{false};
};

}  // namespace velmor::daemon
