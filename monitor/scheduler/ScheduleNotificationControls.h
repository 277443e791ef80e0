// The e-mail notification and cut-off settings beside each schedule in the monitor's scheduler form:
// filled from and saved to the account's notification file (the user's own) and cut-off file (shared with
// the daemon), for the signed-in account's online kind when no row is selected, else for the selected
// item's account and kind. Rules over a small view; the form decides when they run. Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleNotificationFiles.h"
#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::monitor {

class ScheduleNotificationView {
 public:
  using Time = std::chrono::system_clock::time_point;
  virtual ~ScheduleNotificationView() = default;
  virtual bool emailOn() const = 0;
  virtual void setEmailOn(bool on) = 0;
  virtual std::string addresses() const = 0;
  virtual void setAddresses(const std::string& addresses) = 0;
  // 0 after every job, 1 only when the job failed.
  virtual int notifyTag() const = 0;
  virtual void setNotifyTag(int tag) = 0;
  // The address field, the "when" choice and its help button.
  virtual void setEmailControlsEnabled(bool enabled) = 0;
  virtual void setNotifyToolTip(const std::string& tip) = 0;
  virtual bool cutoffOn() const = 0;
  virtual void setCutoffOn(bool on) = 0;
  virtual Time cutoffTime() const = 0;
  virtual void setCutoffTime(Time time) = 0;
  virtual void setCutoffPickerEnabled(bool enabled) = 0;
  // The edit sheet's two exclusive boxes.
  virtual void setNotifyAlways(bool on) = 0;
  virtual void setNotifyOnFailure(bool on) = 0;
};

class ScheduleNotificationControls {
 public:
  using Time = std::chrono::system_clock::time_point;
  struct Options {
    // "SchedulerNotificationsDetailsInfoPath" and "NotificationDetailsRootFilePath": formats of the account.
    std::string notificationFormat;
    std::string cutoffFormat;
    std::string appSettings;        // "AppDefaultSettings"
    std::string loginDetailsPath;   // "LastUserLoginDetailsFilePath"
    std::string consoleUser;        // the profile this monitor serves
    std::string productName;        // "ApplicationFullName"
    std::function<bool(const std::string& account)> isZTS;
    // The administrator's lock of the scheduler settings.
    std::function<bool()> schedulerLocked;
    std::function<void(const std::string& message)> alert;
    // An OK/Cancel question; true for OK.
    std::function<bool(const std::string& message)> confirm;
    std::function<Time()> now;
    // Sends a message to the daemon (the cut-off's change).
    std::function<void(const nlohmann::json& message)> send;
  };

  ScheduleNotificationControls(Options options, ScheduleNotificationView& view);

  // `getEmailDetailsFromFile` and `getEmailDetailsOfItemFromFile:`.
  void getEmailDetailsFromFile();
  void getEmailDetailsOfItemFromFile(const VelmorScheduleItem& item);
  // `shouldValidEmail`: ";" becomes ","; false (after the alert) when the box is ticked and an address fails.
  bool shouldValidEmail();
  // `writeNotificationDetails`: for the selected item, or the signed-in account without one.
  bool writeNotificationDetails(const VelmorScheduleItem* selected);
  // `getCutOffStateFromFile` and `getCutOffDetailsOfItemFromFile:`.
  void getCutOffStateFromFile();
  void getCutOffDetailsOfItemFromFile(const VelmorScheduleItem& item);
  // `saveCutOffDetails`: asks before a new cut-off; Cancel saves it off. The daemon stores it; false
  // without an account or a way to send.
  bool saveCutOffDetails(const VelmorScheduleItem* selected);
  // `setNotifyMeToolTit`.
  void setNotifyMeToolTit();
  // The question before a new cut-off is stored, with the picked time on the 12-hour clock.
  static std::string cutoffQuestion(Time cutoff);
  // `sendEmailNotificationButtonStateToggle:`, `controlTextDidChange:` of the address field, and the edit
  // sheet's `notifyAlwaysSelected:` and `notifyOnFailureSelected:`.
  void sendEmailNotificationButtonStateToggle();
  void addressesEdited() { isEmailChanged = true; }
  void notifyAlwaysSelected() { view_.setNotifyOnFailure(false); }
  void notifyOnFailureSelected() { view_.setNotifyAlways(false); }

  // The account of the settings files: the signed-in one (its storage-service name or its account name),
  // or the item's; empty when none or not a name that may name a file.
  std::string signedInAccount() const;
  std::string accountOf(const VelmorScheduleItem& item) const;

  bool isEmailChanged = false;
  bool isCutoffChanged = false;

 private:
  ScheduleNotificationFiles filesOf(const std::string& account) const;
  void fill(const platform::PlistDict& file, ScheduleNotificationFiles::Kind kind);

  Options options_;
  ScheduleNotificationView& view_;
};

}  // namespace velmor::monitor
