// The account's record of failed scheduled backups, from which the scheduler raises the failed-days notice:
// the schedule time it follows, the consecutive failures, the last failure text and the success, failure
// and notice times. The application, the scheduler and the daemon each rewrite the whole file; the daemon
// creates it only at a sign-in. Machine-wide and written by users' programs too, so it is root's, group "velmor",
// mode 0660, replaced atomically. Stateless apart from the clock; safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ScheduledBackupFailureRecord {
 public:
  explicit ScheduledBackupFailureRecord(std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // The record of the account ("BackupFailCountFilePath"); nullopt for an account name that cannot be a
  // path component or a resource without the key.
  static std::optional<std::string> pathForUser(std::string_view userName);

  // An online backup ended "Success": "BackupSuccessTime" becomes now. False when the record is missing,
  // unreadable or could not be written.
  bool updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification(std::string_view userName) const;
  // The same, except that a missing record is made holding the success time alone (a damaged one is kept).
  bool recordOnlineBackupSuccessTime(std::string_view userName) const;
  // A sign-in of the account in the application: a record that cannot be read as a dictionary (missing or
  // damaged) starts afresh as {"BackupFailUser", "BackupSuccessTime": now, "IsPopShown": false,
  // "BackuoFailCount": 0}, the account's folder made when missing. A readable record is left alone. True
  // when a record was written.
  bool startRecordAtSignIn(std::string_view userName) const;

  // A scheduled online backup ended: status 0 success, any other failure, with the failure text and the
  // schedule time of the job (none when the scheduler has no job in hand). False when nothing was written.
  bool updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
      std::string_view userName, int status, std::string_view failureMessage,
      std::optional<std::chrono::system_clock::time_point> scheduleTime) const;

  // The record's dictionary after that update, or nullopt when the update changes nothing. For tests and
  // for the writer above.
  static std::optional<platform::PlistDict> updatedRecord(
      platform::PlistDict record, std::string_view userName, int status, std::string_view failureMessage,
      std::optional<std::chrono::system_clock::time_point> scheduleTime,
      std::chrono::system_clock::time_point now);

 private:
  std::optional<platform::PlistDict> read(const std::string& path) const;
  bool write(const std::string& path, const platform::PlistDict& record) const;

  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace velmor::daemon
