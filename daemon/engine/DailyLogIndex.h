// The day's list of operations that the log viewers and the web console show: one XML file a day in the
// profile's "LOGXML" folder, one `record` per operation pointing to its details log, and the "InProgressLog"
// row the monitor shows while an operation runs. Every writer of an index file (the daemon here, the log
// viewers when a row is deleted) holds an flock on the sibling "<index>.lock" for its whole
// read-modify-write, so records of operations that end together are never lost; the file is replaced
// atomically and belongs to the profile's user (0600, folder 0700), and no link in the folder is followed.
// Holds only settings fixed at construction: safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/engine/InProgressLogMessage.h"
#include "daemon/engine/ProfileLogFolder.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "daemon/engine/VelmorLogsDataModel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

// Where the in-progress rows go; the daemon's client link implements it.
class DailyLogIndexDelegate {
 public:
  virtual ~DailyLogIndexDelegate() = default;
  // Sends the row to the monitor connection of `profile` only. Called on the thread that logs.
  virtual void sendInProgressLog(const InProgressLogMessage& /*message*/, const std::string& /*profile*/) {}
};

class DailyLogIndex {
 public:
  static constexpr const char* kFolderName = "LOGXML";
  // An index larger than this is not read (a day holds a few thousand records at most) and is replaced.
  static constexpr std::size_t kMaxIndexBytes = 8u << 20;
  // An index is records / record / field / text; a file nesting nodes this deep or deeper is no index.
  static constexpr int kMaxIndexDepth = 8;
  static constexpr std::chrono::milliseconds kDefaultLockTimeout{30'000};

  // What a record tells about an operation beyond its log record.
  struct OperationFacts {
    std::string userName;
    // "%@ version: %@", "Release date: %@" and "Computer name: %@" as the details log's header has them.
    std::string version;
    std::string releaseDate;
    std::string computerName;
    std::int32_t serverType = 0;
    // Start type 2: one index file a day with the latest session's record only, and no in-progress rows.
    bool continuousProtection = false;
    // The operation's session report file; nullopt for operations without one (local ones).
    std::optional<std::string> sessionReportPath;
    // The operation's counts; nullopt until they reached the logs.
    std::optional<VelmorCoreOperationStatsModel> stats;
  };

  // sessionLogsFolder: the profile's session-log folder, which the caller has checked; owner: the profile's
  // user (nullopt: the daemon's own). The delegate is held weakly.
  DailyLogIndex(std::string sessionLogsFolder, std::optional<ProfileLogFolder::Owner> owner,
                std::shared_ptr<platform::Clock> clock, std::weak_ptr<DailyLogIndexDelegate> delegate,
                std::chrono::milliseconds lockTimeout = kDefaultLockTimeout);

  // "MM-dd-yyyy" of the local date, with "_cdp" for continuous protection.
  static std::string logName(std::chrono::system_clock::time_point now, bool continuousProtection);
  // The index file for now; creates the folder when missing.
  std::string logXmlFilePath(bool continuousProtection) const;

  // Adds the operation's record to the index of the day it ends on (for continuous protection the file holds
  // that record alone). A missing, unreadable or unparsable index is replaced by one holding the new record.
  // Fails, leaving the file as it was, when the folder cannot be used or the lock stays held by another.
  ProfileLogFolder::Status createViewLogsXmlFile(const VelmorLogsDataModel& record,
                                                 const OperationFacts& facts) const;

  // The text of an index holding the existing index's records (when it parses as one within the depth limit)
  // and then the record of an operation ending at `now`.
  static std::string indexTextWithRecord(const std::optional<std::string>& existing,
                                         const VelmorLogsDataModel& record, const OperationFacts& facts,
                                         std::chrono::system_clock::time_point now);

  // The session record that goes with the session report: uname, status, duration, content, lpath, then
  // datetime ("yyyy-MM-dd HH:mm:ss") and the operation-type label; pretty-printed with a line end.
  std::string createSessionRecordXml(const VelmorLogsDataModel& record, const OperationFacts& facts) const;

  // The monitor's row for the operation now.
  InProgressLogMessage inProgressLogMessage(const VelmorLogsDataModel& record,
                                            const OperationFacts& facts) const;
  // Sends that row to the monitor of the operation's profile, except for continuous protection, for scheduled
  // jobs that were skipped (LogsUpdateType 1 and 5) and for a record without a profile.
  void showProgressInViewLogs(const VelmorLogsDataModel& record, const OperationFacts& facts) const;

 private:
  std::string sessionLogsFolder_;
  std::optional<ProfileLogFolder::Owner> owner_;
  std::shared_ptr<platform::Clock> clock_;
  std::weak_ptr<DailyLogIndexDelegate> delegate_;
  std::chrono::milliseconds lockTimeout_;
};

}  // namespace velmor::daemon
