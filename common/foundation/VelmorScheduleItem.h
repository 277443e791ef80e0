// One scheduled job: a backup or a restore of one account for one local user (profile), with its repeat
// rule, its next run, its state and its notification options. A plain value holder: it validates no field.
// The daemon, the application and the monitor all read and write it through the archive form below, so
// this is the one place where that form is fixed. Not synchronised: one thread at a time per item.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor {

class VelmorScheduleItem {
 public:
  using Time = std::chrono::system_clock::time_point;

  // The archived class name of an element.
  static constexpr const char* kClassName = "VelmorScheduleItem";

  // Repeat rules ("frequency").
  static constexpr std::uint32_t kImmediate = 0, kHourly = 1, kDaily = 2, kWeekdays = 3, kMonthly = 4,
                                 kSelectedDays = 5, kOnce = 6;
  // States ("status").
  static constexpr std::uint32_t kScheduled = 0, kInProgress = 1, kCanceled = 2, kCompleted = 3;

  // The defaults: daily online backup now, "None" names, "My Velmor" destination.
  VelmorScheduleItem();
  explicit VelmorScheduleItem(Time now);

  // --- Archive form ---
  // The element's item; nullopt for anything that is not a dictionary of class "VelmorScheduleItem"
  // (older classes, arrays). Missing keys read 0, NO or an empty text; the time holds whole seconds.
  static std::optional<VelmorScheduleItem> fromArchive(const platform::PlistValue& element);
  // The element: the archived keys and "class"; "password" is always written empty.
  platform::PlistDict toArchive() const;
  // As toArchive, keeping keys of `previous` that this form does not know.
  platform::PlistDict toArchive(const platform::PlistDict& previous) const;
  // Same archived fields (password aside): the same element once written.
  bool sameArchivedFields(const VelmorScheduleItem& other) const;

  // A new item with every field copied except scheduleTimeSettings, selectedDaysForSchedule, isBackupNow
  // and notifyMe, which keep their defaults.
  VelmorScheduleItem copy() const;
  // This item's time lies 0 to 60 seconds after the other's and the compared texts and options are equal.
  bool isEqualToScheduleItem(const VelmorScheduleItem& other) const;
  bool compareScheduleItems(const VelmorScheduleItem& other) const { return status_ == other.status_; }

  // --- Display texts ---
  std::optional<std::string> scheduleTypeString() const;
  std::optional<std::string> backupTypeString() const;
  std::string frequencyString() const;
  std::string statusString() const;
  // The time as the daemon's messages and logs carry it and older readers parse it: local, 12-hour
  // ("Sun Dec 20 2026 06:39:00 PM").
  std::string scheduleTimeString() const;
  // The time as the windows show it, on the 24-hour clock of their time fields ("Sun Dec 20 2026 18:39:00").
  std::string displayTimeString() const;
  // A text that ends in a 12-hour clock ("... 06:39:00 PM", scheduleTimeString's form) with that clock on
  // the 24-hour one ("... 18:39:00"); any other text unchanged.
  static std::string displayTimeOf(std::string_view text);
  std::string scheduledDays() const;

  // --- Fields ---
  std::uint32_t scheduleType() const { return scheduleType_; }
  void setScheduleType(std::uint32_t v) { scheduleType_ = v; }
  std::uint32_t backupType() const { return backupType_; }
  void setBackupType(std::uint32_t v) { backupType_ = v; }
  Time scheduleTime() const { return scheduleTime_; }
  void setScheduleTime(Time v) { scheduleTime_ = v; }
  std::uint32_t frequency() const { return frequency_; }
  void setFrequency(std::uint32_t v) { frequency_ = v; }
  std::uint32_t status() const { return status_; }
  void setStatus(std::uint32_t v) { status_ = v; }
  std::uint32_t modified() const { return modify_; }
  void setModified(std::uint32_t v) { modify_ = v; }
  const std::string& destination() const { return destination_; }
  void setDestination(std::string v) { destination_ = std::move(v); }
  const std::string& username() const { return username_; }
  void setUsername(std::string v) { username_ = std::move(v); }
  const std::string& velmorUserName() const { return velmorUserName_; }
  void setVelmorUserName(std::string v) { velmorUserName_ = std::move(v); }
  const std::string& userAtServer() const { return userAtServer_; }
  void setUserAtServer(std::string v) { userAtServer_ = std::move(v); }
  const std::string& serverName() const { return serverName_; }
  void setServerName(std::string v) { serverName_ = std::move(v); }
  const std::string& password() const { return password_; }
  void setPassword(std::string v) { password_ = std::move(v); }
  const std::string& processReferenceFile() const { return processReferenceFile_; }
  void setProcessReferenceFile(std::string v) { processReferenceFile_ = std::move(v); }
  const std::string& emailids() const { return emailids_; }
  void setEmailids(std::string v) { emailids_ = std::move(v); }
  const std::string& quotaServername() const { return quotaServerName_; }
  void setQuotaServerName(std::string v) { quotaServerName_ = std::move(v); }
  bool displayDesktopNotification() const { return displayDesktopNotification_; }
  void setDisplayDesktopNotification(bool v) { displayDesktopNotification_ = v; }
  bool shouldStartMissedScheduleBackup() const { return shouldStartMissedScheduleBackup_; }
  void setShouldStartMissedScheduleBackup(bool v) { shouldStartMissedScheduleBackup_ = v; }
  bool sendEmailNotification() const { return sendEmailNotification_; }
  void setSendEmailNotification(bool v) { sendEmailNotification_ = v; }
  bool isUseSSL() const { return isUseSSL_; }
  // YES exactly when the text is "YES".
  void setSSL(std::string_view v) { isUseSSL_ = v == "YES"; }
  bool isBackupNow() const { return isBackupNow_; }
  void setBackupNow(bool v) { isBackupNow_ = v; }
  std::uint32_t scheduleTimeSettings() const { return scheduleTimeSettings_; }
  void setScheduleTimeSettings(std::uint32_t v) { scheduleTimeSettings_ = v; }
  // nullopt when an archived element had no day list.
  const std::optional<std::vector<std::int64_t>>& selectedDaysForSchedule() const { return selectedDays_; }
  void setSelectedDaysForSchedule(std::optional<std::vector<std::int64_t>> v) {
    selectedDays_ = std::move(v);
  }
  bool sendLogExtract() const { return sendLogExtract_; }
  void setSendLogExtract(bool v) { sendLogExtract_ = v; }
  bool notifyOnFailure() const { return notifyOnFailure_; }
  void setNotifyOnFailure(bool v) { notifyOnFailure_ = v; }
  bool isAutoSyncEnabled() const { return isAutoSyncEnabled_; }
  void setIsAutoSyncEnabled(bool v) { isAutoSyncEnabled_ = v; }
  std::int64_t notifyMe() const { return notifyMe_; }
  void setNotifyMe(std::int64_t v) { notifyMe_ = v; }
  const std::string& profileName() const { return profileName_; }
  void setProfileName(std::string v) { profileName_ = std::move(v); }
  bool scheduleBackupWillRestart() const { return scheduleBackupWillRestart_; }
  void setScheduleBackupWillRestart(bool v) { scheduleBackupWillRestart_ = v; }

  // The account part of velmorUserName: the text before the first ": ", the whole name without one.
  std::string accountName() const;

 private:
  std::uint32_t scheduleType_ = 0;
  std::uint32_t backupType_ = 0;
  Time scheduleTime_;
  std::uint32_t frequency_ = kDaily;
  std::uint32_t status_ = kScheduled;
  std::uint32_t modify_ = 0;
  std::string destination_ = "My Velmor";
  std::string username_ = "None";
  std::string velmorUserName_ = "None";
  std::string userAtServer_;
  std::string serverName_;
  std::string password_;
  std::string processReferenceFile_;
  std::string emailids_;
  std::string quotaServerName_;
  bool displayDesktopNotification_ = false;
  bool shouldStartMissedScheduleBackup_ = false;
  bool sendEmailNotification_ = false;
  bool isUseSSL_ = false;
  bool isBackupNow_ = false;
  std::uint32_t scheduleTimeSettings_ = 0;
  std::optional<std::vector<std::int64_t>> selectedDays_ = std::vector<std::int64_t>{};
  bool sendLogExtract_ = false;
  bool notifyOnFailure_ = false;
  bool isAutoSyncEnabled_ = false;
  std::int64_t notifyMe_ = 0;
  std::string profileName_ = "None";
  bool scheduleBackupWillRestart_ = false;
};

}  // namespace velmor
