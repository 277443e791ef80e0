// The schedule editor's view of the application: the daemon link and the trace of the main controller,
// the tab list's scheduler panel and saved notice, the backup, local-backup and restore screens, the
// monitor, and the main controller's questions. GUI thread only.
#pragma once

#include <functional>

#include "app/scheduler/SchedulerHost.h"

namespace velmor::app {

class VDMainController;

class SchedulerScreenHost : public SchedulerHost {
 public:
  using Asker = std::function<int(const std::string&, const std::vector<std::string>&)>;

  SchedulerScreenHost(VDMainController& controller, Asker asker)
      : controller_(controller), asker_(std::move(asker)) {}

  bool sendData(const nlohmann::json& message, int tag) override;
  void setSchedulerMiniHeadingString(const std::string& heading,
                                     const std::optional<std::string>& itemUserName) override;
  void setNextScheduleString(const std::string& text,
                             std::optional<std::chrono::system_clock::time_point> time) override;
  void displayTabHeaderButtons(bool show) override;
  void setSaveChangesBoxHidden(bool hidden) override;
  void showNote(const std::string& text, const std::string& more) override;
  void displayLocalBackupView() override;
  void setSearchPlaceholder(const std::string& text) override;
  void upgrade() override;
  bool runsScheduledOperation(Screen screen) const override;
  bool backupRuns() const override;
  void stopProcess(Screen screen) override;
  void sendScheduleStopForUser(Screen screen, const std::string& account) override;
  void setBackupLocationButtonEnabled(bool enabled) override;
  void setVolumesPopUpButtonEnabled(bool enabled) override;
  bool isParentAccount() const override;
  int checkForTrustedIPBeforeScheduleRestore() override;
  bool monitorRuns() const override;
  void launchMonitor() override;
  int ask(const std::string& message, const std::vector<std::string>& buttons) override;
  void trace(const std::string& line) override;

 private:
  VDMainController& controller_;
  Asker asker_;
};

}  // namespace velmor::app
