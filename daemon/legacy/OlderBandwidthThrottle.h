// The bandwidth limit and the paused cut-off of an older job. When the job loads its defaults and on its
// 3-second tick, the percentage in effect (from the daemon preference file's entry for the account, or its
// top level, and the machine's idle state) goes into the throttle files the utility reads: both files of a
// storage-service account, the scheduler's one file for other kinds. A changed value or key is told to the
// account's applications and every monitor once. While the job is paused the tick only checks the cut-off
// and stops a job that reached it, once. Files are root's, 0644, replaced whole. Called on the job's queue.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyJobState.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class OlderBandwidthThrottle {
 public:
  using Time = std::chrono::system_clock::time_point;
  static constexpr int kChangeTag = 100;
  static constexpr int kResumeStateTag = 8;
  // How much before the cut-off time of day a paused job is stopped.
  static constexpr std::chrono::seconds kCutoffLead{30};

  // The stored cut-off switch and time of the job's kind.
  struct CutoffSetting {
    bool enabled = false;
    std::optional<Time> at;
  };
  // Where the tick's facts come from; each has a default reading the daemon's files, tests pass their own.
  struct Sources {
    // The daemon preference file; nullopt when it gives nothing.
    std::function<std::optional<platform::PlistDict>()> preferences;
    // The machine is idle.
    std::function<bool()> idle;
    // The account's cut-off file, the local keys when local; nullopt when it gives nothing.
    std::function<std::optional<CutoffSetting>(const std::string& account, bool local)> cutoff;
    // Stops the running scheduled backup (it does nothing for other jobs).
    std::function<void()> stopBackupDueToCutoff;
  };
  // The job the tick serves.
  struct Job {
    bool restore = false;
    bool localBackup = false;
    std::string operation;  // the progress message's job kind
    Time started{};
  };

  // The key in effect and its value as text ("%ld" of its integer, 0 when missing).
  struct Choice {
    std::string key;
    std::string value;
  };
  static Choice choiceFor(const platform::PlistDict& entry, bool idle);
  // The moment a paused job that began at started is stopped: today's cut-off time of day (local time)
  // less the lead; nullopt when the job began at or after it.
  static std::optional<Time> cutoffInstant(Time now, Time cutoffDate, Time started);
  // The scheduler's throttle file of accounts that are no storage-service accounts; nullopt for a name
  // that is no account name.
  static std::optional<std::string> schedulerThrottleFile(const std::string& account);

  OlderBandwidthThrottle(LegacyJobState& state, LegacyHost& host, Sources sources = {});

  // A new job: its facts, and its cut-off not yet fired.
  void beginJob(Job job);
  // When the job loads its defaults: the value in effect into the throttle files unless they hold it.
  void bandwidthThrottingValueWriteToFile();
  // The 3-second tick: nothing for a restore; the cut-off check while paused, else the refresh.
  void updateBandwidthThrottleInfo(Time now, bool backupRunning);

  bool cutoffFired() const { return cutoffFired_; }

 private:
  platform::PlistDict entry(const platform::PlistDict& file) const;
  void announce(const std::string& key, const std::string& value);
  bool writeFiles(const std::string& value);
  std::optional<std::string> readCurrent() const;
  void refresh();
  void checkCutoff(Time now, bool backupRunning);

  LegacyJobState& state_;
  LegacyHost& host_;
  Sources sources_;
  Job job_;
  bool cutoffFired_ = false;
  bool tracedMissingDate_ = false;
};

}  // namespace velmor::daemon
