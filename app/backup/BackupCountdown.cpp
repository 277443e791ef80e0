/*
 * Turns the daemon's minute counts into the countdown text and takes over with a one-minute timer
 * of its own at the last minute. Each tick feeds a seconds count back through
 * updateTimerDetails(), so both sources share one drawing path.
 */
#include "app/backup/BackupCountdown.h"

#include "app/backup/ProgressMessageFields.h"
#include "platform/Format.h"

namespace velmor::app {

// Counts below 2, including 0, use the singular text.
std::string BackupCountdown::timerStringText(long long count, bool inSeconds) {
  if (count >= 2)
    return platform::format(inSeconds ? "Backup will start within %lld seconds" : "Backup will start within %lld minutes",
                            count);
  return inSeconds ? "Backup will start within a second" : "Backup will start within a minute";
}

void BackupCountdown::updateTimerDetails(const std::optional<nlohmann::json>& details) {
  if (!details) {
    invalidateSecondsTimer();
    return;
  }
  const long long count = progress_fields::countOf(*details, "timerCount");
  // A count of 0 is worded in seconds even when it comes without the marker.
  const bool inSeconds = progress_fields::has(*details, "inSeconds") || count == 0;
  // Starts the timer once: a repeated 1 finds it running, and the ticks carry inSeconds. The text
  // stays "within a minute" until the first tick, which shows 58 seconds.
  if (count == 1 && !inSeconds && !state_.secondsTimerRunning && !onlineBackupShown()) {
    if (host_.localBackupRunning()) {
      invalidateSecondsTimer();
      return;
    }
    state_.secondsTimerRunning = true;
    state_.backupTimerCount = 59;
    host_.startSecondsTimer([this] { updateTimerDetailsInSeconds(); });
  }
  const std::string text = timerStringText(count, inSeconds);
  // A running scan keeps the status line; the tool tip still gets the countdown.
  if (!state_.isBackupsetEnumerationInProgress) {
    state_.statusLine = text;
    state_.statusLineToolTip.clear();
  }
  state_.timerInfoToolTip = text;
  displayTimerString();
}

void BackupCountdown::updateTimerDetailsInSeconds() {
  if (host_.localBackupRunning() && !state_.isNetworkDriveBackup) {
    invalidateSecondsTimer();
    return;
  }
  state_.backupTimerCount -= 1;
  updateTimerDetails(nlohmann::json{{"timerCount", state_.backupTimerCount}, {"inSeconds", 1}});
  // Comes after the drawing, so at 0 the last text is cleared together with the timer.
  if (state_.backupTimerCount <= 0) invalidateSecondsTimer();
}

void BackupCountdown::displayTimerString() {
  if (onlineBackupShown()) {
    state_.statusLineShown = false;
    state_.timerInfoToolTip.clear();
    state_.timerInfoShown = false;
    return;
  }
  state_.statusLineShown = true;
  state_.timerInfoShown = !state_.isBackupsetEnumerationInProgress;
}

void BackupCountdown::invalidateSecondsTimer() {
  state_.statusLine = " ";
  state_.statusLineToolTip.clear();
  state_.timerInfoToolTip.clear();
  state_.timerInfoShown = false;
  if (state_.secondsTimerRunning) {
    host_.stopSecondsTimer();
    state_.secondsTimerRunning = false;
  }
}

}  // namespace velmor::app
