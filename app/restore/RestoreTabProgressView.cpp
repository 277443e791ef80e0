/*
 * Passes the progress presenter's calls on to two kinds of receiver: the pane, itself a
 * RestoreProgressView, and a set of function hooks. Pane calls go through unchanged when a pane is
 * set; the rest go through call(). The class keeps nothing but its hooks, so it asks for no order
 * between calls. The three endings of a restore share one hook and are told apart by their Ending
 * value.
 */
#include "app/restore/RestoreTabProgressView.h"

namespace velmor::app {

namespace {

// Calling an empty std::function throws std::bad_function_call, so the test is what makes a hook
// optional. The arguments are forwarded as they came.
template <typename Hook, typename... Args>
void call(const Hook& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace

// The pane is a raw pointer that is not owned here, and this check and those below cover a tab
// that was given none.
void RestoreTabProgressView::showMiniProgress(bool shown, const std::string& text) {
  if (hooks_.pane) hooks_.pane->showMiniProgress(shown, text);
}
void RestoreTabProgressView::resetPane() {
  if (hooks_.pane) hooks_.pane->resetPane();
}
void RestoreTabProgressView::setSpinning(bool spinning) {
  if (hooks_.pane) hooks_.pane->setSpinning(spinning);
}
void RestoreTabProgressView::showStopButton(bool shown) {
  if (hooks_.pane) hooks_.pane->showStopButton(shown);
}
void RestoreTabProgressView::showPauseButton(bool shown) {
  if (hooks_.pane) hooks_.pane->showPauseButton(shown);
}
void RestoreTabProgressView::setPercentage(const std::string& percentage) {
  if (hooks_.pane) hooks_.pane->setPercentage(percentage);
}
void RestoreTabProgressView::setEstimatedTime(const std::string& text) {
  if (hooks_.pane) hooks_.pane->setEstimatedTime(text);
}
void RestoreTabProgressView::setTransferSpeed(const std::string& text) {
  if (hooks_.pane) hooks_.pane->setTransferSpeed(text);
}
void RestoreTabProgressView::setElapsedTime(const std::string& text) {
  if (hooks_.pane) hooks_.pane->setElapsedTime(text);
}
void RestoreTabProgressView::setFileLine(const std::string& text) {
  if (hooks_.pane) hooks_.pane->setFileLine(text);
}
void RestoreTabProgressView::setStatus(const std::string& text) {
  if (hooks_.pane) hooks_.pane->setStatus(text);
}
void RestoreTabProgressView::hidePane() {
  if (hooks_.pane) hooks_.pane->hidePane();
}

// This goes to a hook and not to the pane, since the button belongs to the tab:
// RestoreTab::progressHooks binds it to the widget's mRestoreButton.
void RestoreTabProgressView::setRestoreButtonEnabled(bool enabled) { call(hooks_.restoreButtonEnabled, enabled); }
void RestoreTabProgressView::showSummary(const std::string& text) { call(hooks_.summary, text); }
void RestoreTabProgressView::showAlert(const std::string& text) { call(hooks_.alert, text); }

// The error text is empty for this ending and for a cancelled one. It is a temporary, so a hook
// that wants to keep it must copy it.
void RestoreTabProgressView::starterFinished(Starter starter) {
  call(hooks_.starterEnded, starter, Ending::Finished, std::string());
}
void RestoreTabProgressView::starterFailed(Starter starter, const std::string& errorText) {
  call(hooks_.starterEnded, starter, Ending::Failed, errorText);
}
void RestoreTabProgressView::starterCancelled(Starter starter) {
  call(hooks_.starterEnded, starter, Ending::Cancelled, std::string());
}

// In RestoreTab::progressHooks the job removal and the attribute repair are bound to the tab's own
// code, while the other hooks from here on are taken straight from its options.
void RestoreTabProgressView::setBackupOrRestoreActive(bool active) { call(hooks_.backupOrRestoreActive, active); }
void RestoreTabProgressView::removeJob(const std::string& jobName) { call(hooks_.removeJob, jobName); }
void RestoreTabProgressView::displayNextSchedule() { call(hooks_.displayNextSchedule); }
void RestoreTabProgressView::checkForDevices() { call(hooks_.checkForDevices); }
void RestoreTabProgressView::showEncryptionAlert() { call(hooks_.encryptionAlert); }
void RestoreTabProgressView::repairRestoredAttributes() { call(hooks_.repairAttributes); }
void RestoreTabProgressView::displayRefreshGuide() { call(hooks_.displayRefreshGuide); }
void RestoreTabProgressView::showRestoreView() { call(hooks_.showRestoreView); }
void RestoreTabProgressView::trace(const std::string& line) { call(hooks_.trace, line); }

}  // namespace velmor::app
