// What the Restore tab's progress presenter drives: the progress pane, the tab list's restore box, the
// Restore button, the summary and the alerts, the view that started the restore, and the shell. The tab's
// view implements it; tests record it. Every body is empty by default. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

class RestoreProgressView {
 public:
  // The view a restore was started from, which is told of its end.
  enum class Starter { RestoreTab, Search, TrashSearch, TrashTree };
  // How a restore ended, as the view that started it learns it.
  enum class Ending { Finished, Failed, Cancelled };

  virtual ~RestoreProgressView() = default;

  // The tab list's restore box.
  virtual void showMiniProgress(bool /*shown*/, const std::string& /*text*/) {}
  // The progress pane.
  virtual void resetPane() {}
  virtual void setSpinning(bool /*spinning*/) {}
  virtual void showStopButton(bool /*shown*/) {}
  virtual void showPauseButton(bool /*shown*/) {}
  virtual void setPercentage(const std::string& /*percentage*/) {}
  virtual void setEstimatedTime(const std::string& /*text*/) {}
  virtual void setTransferSpeed(const std::string& /*text*/) {}
  virtual void setElapsedTime(const std::string& /*text*/) {}
  virtual void setFileLine(const std::string& /*text*/) {}
  // The status line, also while the bar spins.
  virtual void setStatus(const std::string& /*text*/) {}
  virtual void hidePane() {}
  virtual void setRestoreButtonEnabled(bool /*enabled*/) {}

  // The summary panel with its text, and a message panel.
  virtual void showSummary(const std::string& /*text*/) {}
  virtual void showAlert(const std::string& /*text*/) {}

  // The starting view (search or trash) learns of the end; the restore tab itself shows it.
  virtual void starterFinished(Starter /*starter*/) {}
  virtual void starterFailed(Starter /*starter*/, const std::string& /*errorText*/) {}
  virtual void starterCancelled(Starter /*starter*/) {}

  // The shell and its neighbours.
  virtual void setBackupOrRestoreActive(bool /*active*/) {}
  virtual void removeJob(const std::string& /*jobName*/) {}
  virtual void displayNextSchedule() {}
  virtual void checkForDevices() {}
  // An older-route restore that restored files: the tab list offers its refresh guide.
  virtual void displayRefreshGuide() {}
  // Another client's restore of the local device is taken up: the source menu shows the device.
  virtual void showRestoreView() {}
  virtual void showEncryptionAlert() {}
  // A restore ended well: the attribute lists of what it wrote are put back.
  virtual void repairRestoredAttributes() {}
  virtual void trace(const std::string& /*line*/) {}
};

}  // namespace velmor::app
