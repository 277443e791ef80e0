// The schedule editor as far as the shell and the daemon link drive it. Empty defaults until its own issue
// builds it. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

class SchedulerController {
 public:
  virtual ~SchedulerController() = default;
  virtual void setSchedulerUIOnSelectionChange() {}
  // Applies the administrator's locks; whether any applied.
  virtual bool lockSchedulerDetails() { return false; }
  virtual void resetUI() {}
  virtual void setIsDirtyWindow(bool dirty) { isDirtyWindow_ = dirty; }
  bool isDirtyWindow() const { return isDirtyWindow_; }

  virtual void saveChanges() {}
  virtual void setStartImmediateJobButtonchanged(bool /*changed*/) {}
  virtual void setIsRestoreTab(bool /*value*/) {}
  virtual void setIsScheduleRestore(bool /*value*/) {}
  // Selects the menu item of the tag (0 online, 1 local or network drive).
  virtual void SelectOnlineMenuItem(int /*tag*/) {}
  virtual void hideBackButton() {}
  virtual void displaySchedulerGuide(bool /*show*/) {}
  virtual void setMSchedulerGuideCalledOnce(bool /*value*/) {}
  virtual void setNetworkDriveScheduleDuringOverInstallation() {}
  virtual void removeAllScheduleJobsOfUser(const std::string& /*user*/) {}
  virtual void removeAllSchJobFromAllProfileForAUserFromPlist(const std::string& /*user*/) {}
  virtual void createDefaultSchedule() {}
  virtual void onLoginSuccessForUser(const std::string& /*user*/) {}
  virtual bool isScheduleBackupInProgress() const { return false; }
  virtual void writeNotificationDetails() {}

 private:
  bool isDirtyWindow_ = false;
};

}  // namespace velmor::app
