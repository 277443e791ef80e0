// The monitor's scheduler as the tray sees it: what the status menu and the progress window ask of the
// schedule archive (the job it follows, its user and type, the next item of an account, all items), the
// stops of the running job, and the calls that open its windows and make its immediate item, which
// VelmorSchedulerController provides (they are pure here, so no tray call can land on a body that does
// nothing). Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::monitor {

class MonitorScheduler {
 public:
  struct Options {
    // The schedule archive (path id 34).
    std::string archivePath;
    // The profile this monitor serves; only its items are followed.
    std::string profileName;
    // Sends the scheduled job's core operation (action 3 stops it); false when the link did not take it.
    std::function<bool(int action)> sendCoreOperation;
    std::function<void(const std::string&)> trace;
    // The error report's form and the console's request (the report's own class serves them); the monitor
    // always sets both.
    std::function<void()> showErrorReport;
    std::function<void(const nlohmann::json& request)> sendErrorReportServer;
  };

  explicit MonitorScheduler(Options options);
  virtual ~MonitorScheduler() = default;

  // `velmorSchedulerDetailsForAllUsers`: every schedule item of the archive, in archive order.
  std::vector<VelmorScheduleItem> velmorSchedulerDetailsForAllUsers() const;
  // `isScheduleBackupInProgress`: re-reads the archive and follows the profile's first running item (its
  // account and type); true when one runs. Without one the followed user stays as it was, unless the
  // archive holds no item at all: then it is forgotten.
  bool isScheduleBackupInProgress();
  // `isScheduleBackupInProgressForUser:`: an item whose owner label is "account: profile" runs.
  bool isScheduleBackupInProgressForUser(const std::string& userAndProfile) const;
  // `currentscheduleuser`: the account of the running or last followed job; empty when none.
  const std::string& currentscheduleuser() const { return currentUser_; }
  // `setCurrentScheduleUser`: forgets it.
  void setCurrentScheduleUser() { currentUser_.clear(); }
  // `scheduleOperationType` and `currentScheduleType`: 1 when the followed item is a restore, else 0.
  int scheduleOperationType() const { return currentType_; }
  int currentScheduleType() const { return currentType_; }
  // `getRunningSchedule` / `nextScheduledItem`: the profile's first running item, read now.
  std::optional<VelmorScheduleItem> getRunningSchedule() const;
  std::optional<VelmorScheduleItem> nextScheduledItem() const { return getRunningSchedule(); }
  // `getNextScheduleForUser:`: among the items whose owner label is "account: profile", the earliest (the
  // later one in the archive among equal times); nullopt when none.
  std::optional<VelmorScheduleItem> getNextScheduleForUser(const std::string& account) const;
  // Asked to give the archive's element of item the status: the daemon alone writes the archive and marks
  // the item of a job it starts in progress itself, so nothing is written here; always false.
  virtual bool setStatus(const VelmorScheduleItem& item, std::uint32_t status);
  // The daemon's answer to a change of the schedules, as it arrives.
  virtual void scheduleChangeAnswered(const nlohmann::json& /*data*/) {}

  // `stopRunningSchedule:` and `stopSchedulerSubmenu`: the running job is stopped through the daemon.
  virtual bool stopRunningSchedule();
  virtual bool stopSchedulerSubmenu();

  // `backupNow`: a new immediate item for the signed-in account; nullopt without one.
  virtual std::optional<VelmorScheduleItem> backupNow() = 0;
  // The scheduler window: made once per console user, shown, its list re-read from the archive.
  virtual void loadNib() = 0;
  virtual void showSchedulerMainWindow() = 0;
  virtual void velmorInitializeSchedulerSettings() = 0;
  // Whether an administrator's lock applies to the schedule window: none does in this program, so every
  // control it would guard stays usable.
  bool lockSchedulerDetails() const { return false; }
  // The error report's form and the console's request, handed to the report's own class.
  void showErrorReport();
  void sendErrorReportServer(const nlohmann::json& request);
  // The scheduler's summary window is shown.
  virtual bool schedulerSummaryWindowVisible() const { return false; }

 private:
  std::vector<VelmorScheduleItem> profileItems() const;

  Options options_;
  std::string currentUser_;
  int currentType_ = 0;
};

}  // namespace velmor::monitor
