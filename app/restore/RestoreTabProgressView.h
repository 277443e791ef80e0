// What the Restore tab's progress presenter drives in the running program: the shell's progress pane and
// restore box, and through hooks the tab's Restore button, alerts and summary, the shell's job list, active
// flag, schedule editor, computer check and refresh guide, and the view that started the restore, which
// learns whether it ended well, failed or was cancelled. An unset hook does nothing. Main thread only; the
// pane outlives it.
#pragma once

#include <functional>
#include <string>

#include "app/restore/RestoreProgressView.h"

namespace velmor::app {

class RestoreTabProgressView : public RestoreProgressView {
 public:
  struct Hooks {
    // Shows the progress (the pane and the restore box); none leaves it unshown.
    RestoreProgressView* pane = nullptr;
    std::function<void(bool enabled)> restoreButtonEnabled;
    std::function<void(const std::string& text)> alert;
    std::function<void()> encryptionAlert;
    std::function<void()> repairAttributes;
    std::function<void(const std::string& text)> summary;
    std::function<void(const std::string& jobName)> removeJob;
    std::function<void(const std::string& line)> trace;
    std::function<void(Starter starter, Ending ending, const std::string& errorText)> starterEnded;
    std::function<void(bool active)> backupOrRestoreActive;
    std::function<void()> displayNextSchedule;
    std::function<void()> checkForDevices;
    std::function<void()> displayRefreshGuide;
    std::function<void()> showRestoreView;
  };

  explicit RestoreTabProgressView(Hooks hooks) : hooks_(std::move(hooks)) {}

  void showMiniProgress(bool shown, const std::string& text) override;
  void resetPane() override;
  void setSpinning(bool spinning) override;
  void showStopButton(bool shown) override;
  void showPauseButton(bool shown) override;
  void setPercentage(const std::string& percentage) override;
  void setEstimatedTime(const std::string& text) override;
  void setTransferSpeed(const std::string& text) override;
  void setElapsedTime(const std::string& text) override;
  void setFileLine(const std::string& text) override;
  void setStatus(const std::string& text) override;
  void hidePane() override;
  void setRestoreButtonEnabled(bool enabled) override;

  void showSummary(const std::string& text) override;
  void showAlert(const std::string& text) override;

  void starterFinished(Starter starter) override;
  void starterFailed(Starter starter, const std::string& errorText) override;
  void starterCancelled(Starter starter) override;

  void setBackupOrRestoreActive(bool active) override;
  void removeJob(const std::string& jobName) override;
  void displayNextSchedule() override;
  void checkForDevices() override;
  void showEncryptionAlert() override;
  void repairRestoredAttributes() override;
  void displayRefreshGuide() override;
  void showRestoreView() override;
  void trace(const std::string& line) override;

 private:
  Hooks hooks_;
};

}  // namespace velmor::app
