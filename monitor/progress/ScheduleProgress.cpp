/*
 * Turns the daemon's JSON messages about a scheduled job into the state of one progress window,
 * the status item and the schedules-state file. A started message sets the flags in the
 * MonitorState and builds the window; progress messages then fill it, and the end of the job
 * resets both. If the monitor started during a job, the first progress or list-complete message
 * builds the window instead. Button clicks go to the daemon through the host, and a pause or
 * resume runs the same handlers as the daemon's own message. The flags steer the resets, so they
 * are set before the methods that read them.
 */
#include "monitor/progress/ScheduleProgress.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "common/widgets/DKUtilityDrawing.h"
#include "monitor/link/MonitorDaemonLink.h"
#include "monitor/status/MonitorUserFiles.h"
#include "monitor/status/StatusMenuRules.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace progress_detail {

// Gives a shared null for a missing key or a value that is not an object, so lookups can be
// chained through absent levels without checks. The result refers into the object passed in and
// must not outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNone;
  if (!object.is_object()) return kNone;
  auto it = object.find(key);
  return it == object.end() ? kNone : *it;
}

// A key that is present with a null value counts as absent.
bool has(const nlohmann::json& object, const char* key) { return !member(object, key).is_null(); }

// A figure as text: the daemon sends counts as numbers and most others as texts.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  // Fractions are rounded to a whole figure here: 41.7 becomes "42".
  if (value.is_number()) return platform::format("%.0f", value.get<double>());
  return std::nullopt;
}

std::optional<double> number(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      const double parsed = std::stod(value.get<std::string>(), &used);
      // stod accepts a leading number, so "45.5%" gives 45.5. Infinite and not-a-number values are
      // refused here, and text without a number or out of range throws and ends as nullopt.
      if (used > 0 && std::isfinite(parsed)) return parsed;
    } catch (...) {
    }
  }
  return std::nullopt;
}

// A missing, textual or fractional value reads as 0, which is also a real operation type: a
// message without a type is handled as type 0.
int integer(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  return value.is_number_integer() ? value.get<int>() : 0;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

std::string elapsedText(const std::string& value) { return platform::format("Elapsed Time: %@", value); }

// The file list is complete, so real figures may show: the older engines say "showPercentage", the
// newer one "enumCompleted".
bool listComplete(const nlohmann::json& operationData) {
  return has(operationData, "showPercentage") || has(operationData, "enumCompleted");
}

}  // namespace progress_detail

using namespace progress_detail;

// The initializers depend on the member order in the class: options_ is filled before its state
// pointer is read, and ownState_ exists before state_ binds to it. A state passed in is shared
// with its owner, so flag changes made here are visible there.
ScheduleProgress::ScheduleProgress(Options options, ScheduleProgressHost& host, MonitorScheduler& scheduler,
                                   MonitorPreferences& preferences)
    : options_(std::move(options)),
      host_(host),
      scheduler_(scheduler),
      preferences_(preferences),
      window_(std::make_unique<ScheduleProgressWindow>()),
      ownState_(options_.state ? nullptr : std::make_unique<MonitorState>()),
      state_(options_.state ? *options_.state : *ownState_) {
  window_->onPauseResume = [this](int tag) { SCpauseresume(tag); };
  window_->onStop = [this] { SCstop(); };
  reSetSchedulerProgressWindow();
}

ScheduleProgress::~ScheduleProgress() = default;

// Asks for the login details at each call, so a change of account is seen at once. Signed out, or
// with the key missing, the result is empty; callers that compare accounts must rule out the empty
// text first.
std::string ScheduleProgress::loginText(const char* key) const {
  if (!options_.loginDetails) return {};
  const auto details = options_.loginDetails();
  if (!details) return {};
  auto it = details->find(key);
  return it == details->end() ? std::string() : it->second.stringValue();
}

// The file holds "2" for a paused job and "1" for a running one. A failed write is only traced;
// the window and the status item keep their new state.
void ScheduleProgress::writeSchedulesState(const std::string& state) {
  if (!MonitorUserFiles::write(options_.schedulesStateFile, state) && options_.trace)
    options_.trace("The schedules-state file could not be written\n");
}

// Hides the window and returns its fields to their starting state. While a job runs, its speed,
// file, percentage and pause button are kept; the dedup fields are cleared in either case.
void ScheduleProgress::reSetSchedulerProgressWindow() {
  ScheduleProgressWindow& w = *window_;
  w.hide();
  if (!state_.progressStarted) w.scProceesStatus->setText(QStringLiteral("Preparing file list..."));
  const QString zero = q(elapsedText("00:00:00"));
  if (!state_.scheduleBackupRunning) {
    w.scSpeedText->clear();
    w.scEstimatedTime->clear();
    w.scFilePath->clear();
    w.scPercentageText->clear();
    w.scElapsedTime->setText(zero);
    w.setPauseButton("VD_pause", "Pause backup operation", 1);
    w.scPauseButton->hide();
    w.scLevelIndicator->hide();
    w.scLevelIndicator->setValue(0);
  }
  w.scStopButton->show();
  w.scBandwidthRow->hide();
  w.scEstimatedTime_Dedup->clear();
  w.scRemaingFiles_Dedup->clear();
  w.scCompletedFiles_Dedup->clear();
  w.scElapsedTime_Dedup->setText(zero);
  w.scElapsedTime_NetworkDrive->setText(zero);
  w.scElapsedTime_Dedup->hide();
  w.scElapsedTime_NetworkDrive->hide();
}

void ScheduleProgress::operationStartedWithData(const nlohmann::json& message) {
  scheduler_.isScheduleBackupInProgress();
  state_.monitorLaunched = false;
  // The flags come before the window is built, because the reset inside reads
  // scheduleBackupRunning to decide which fields to clear. Clearing monitorLaunched keeps the next
  // progress message from building the window again.
  state_.scheduleBackupRunning = true;
  state_.isProgressAnimating = true;
  state_.progressStarted = false;
  setUIForScheduleProgressWithData(message);
}

void ScheduleProgress::setUIForScheduleProgressWithData(const nlohmann::json& message) {
  ScheduleProgressWindow& w = *window_;
  w.scLevelIndicator->hide();
  // The reset must come before the settings below, since it hides and clears fields that they show
  // and fill for this job's type.
  reSetSchedulerProgressWindow();
  w.scProgressIndicator1->show();
  state_.isProgressAnimating = true;
  state_.progressStarted = false;
  w.scProceesStatus->clear();

  operationType_ = integer(message, "operationType");
  // Type 0 uses the dedup set of labels, any other type the plain pair; the first progress message
  // may adjust the set by its detailed type.
  const bool online = operationType_ == 0;
  w.scElapsedTime->setVisible(!online);
  w.scEstimatedTime->setVisible(!online);
  for (QLabel* field : {w.scElapsedTime_Dedup, w.scEstimatedTime_Dedup, w.scRemaingFiles_Dedup, w.scCompletedFiles_Dedup})
    field->setVisible(online);
  // A restore cannot be paused; its stop stays.
  w.scPauseButton->setVisible(operationType_ != 2 && operationType_ != 3);

  const std::string user = text(message, "userName").value_or("");
  switch (operationType_) {
    case 0:
      state_.restore = false;
      w.setWindowTitle(q(platform::format(options_.titleFormat, user, lower("Online"))));
      break;
    case 1:
      state_.restore = false;
      w.setWindowTitle(q(platform::format(options_.titleFormat, user, lower("Local"))));
      w.scBandwidthRow->hide();
      break;
    case 2:
      state_.restore = true;
      w.setWindowTitle(q(platform::format(options_.titleFormat, user, lower("Online"))));
      w.scBandwidthRow->hide();
      break;
    default:
      break;
  }

  const nlohmann::json& data = member(message, "operationData");
  // A window built in the middle of a job may find the file list already complete; then the level
  // bar shows at once in place of the busy indicator.
  state_.progressStarted = listComplete(data);
  percentageTraced_ = false;
  w.scLevelIndicator->setVisible(state_.progressStarted);
  w.scProgressIndicator1->setVisible(!state_.progressStarted);
  if (has(data, "percentage"))
    w.scProceesStatus->setText(operationType_ == 2 ? QStringLiteral("Schedule Restore progress")
                                                   : QStringLiteral("Schedule Backup progress"));
  // The key's presence is enough, whatever its value other than null: a job that was paused before
  // this window was built appears as paused.
  if (has(data, "pauseState")) receivedPauseForScheduleOperationWithData();
  // The test for an empty name matters while signed out, when loginText is empty too and the two
  // would match.
  if (!user.empty() && user == loginText("VelmorUsername")) preferences_.disableMpcName(true);
}

void ScheduleProgress::operationReceivedProgressDataWithData(const nlohmann::json& message) {
  ScheduleProgressWindow& w = *window_;
  if (state_.monitorLaunched) {
    // The monitor started while the job ran: no started message came.
    state_.monitorLaunched = false;
    state_.scheduleBackupRunning = true;
    state_.isProgressAnimating = true;
    state_.progressStarted = false;
    setUIForScheduleProgressWithData(message);
  }
  // Sets the flag but never clears it, so later messages that lack the completion keys still show
  // real figures.
  if (listComplete(member(message, "operationData"))) state_.progressStarted = true;
  // True from the building of the window until the first progress or list-complete message, so the
  // busy indicator gives way to the level bar once per build.
  if (state_.isProgressAnimating) {
    state_.isProgressAnimating = false;
    w.scLevelIndicator->show();
    w.scProgressIndicator1->hide();
    w.scProceesStatus->setText(integer(message, "operationType") == 2 ? QStringLiteral("Schedule Restore progress")
                                                                      : QStringLiteral("Schedule Backup progress"));
  }
  showProgressForScheduleOperationWithData(message);
}

void ScheduleProgress::operationEnumCompletedWithData(const nlohmann::json& message) {
  ScheduleProgressWindow& w = *window_;
  if (state_.monitorLaunched) {
    state_.monitorLaunched = false;
    state_.scheduleBackupRunning = true;
    setUIForScheduleProgressWithData(message);
  }
  // The file list is complete: real figures may show from now on.
  state_.progressStarted = true;
  // The swap to the level bar is done here, so the next progress message skips its own.
  state_.isProgressAnimating = false;
  w.scLevelIndicator->show();
  w.scProgressIndicator1->hide();
  w.scProceesStatus->setText(integer(message, "operationType") == 2 ? QStringLiteral("Schedule Restore progress")
                                                                    : QStringLiteral("Schedule Backup progress"));
}

void ScheduleProgress::showRetrying() { window_->scProceesStatus->setText(QStringLiteral("Retrying...")); }

// Fills the window from operationData.progressData. Apart from the elapsed time, a figure missing
// from the message leaves the earlier text in place, so the daemon may send partial updates.
void ScheduleProgress::showProgressForScheduleOperationWithData(const nlohmann::json& message) {
  ScheduleProgressWindow& w = *window_;
  const nlohmann::json& data = member(message, "operationData");
  const nlohmann::json& figures = member(data, "progressData");
  const int type = integer(message, "operationType");
  const int detailed = integer(message, "operationDetailedType");

  // The elapsed time is always written; a missing one shows as an unknown time.
  const QString elapsed = q(elapsedText(text(figures, "elapsedtime").value_or("--:--:--")));
  w.scElapsedTime->setText(elapsed);
  // Both branches set the visibility of both elapsed labels, so just one of the two shows even
  // when the detailed type changes between messages. The remaining and completed counts show only
  // in the other branch.
  const bool driveOrLocal = detailed == 1 || detailed == 8 || detailed == 9;
  if (driveOrLocal) {
    w.scElapsedTime_NetworkDrive->setText(elapsed);
    w.scElapsedTime_NetworkDrive->show();
    w.scEstimatedTime_Dedup->show();
    w.scElapsedTime_Dedup->hide();
    w.scRemaingFiles_Dedup->hide();
    w.scCompletedFiles_Dedup->hide();
  } else {
    w.scElapsedTime_Dedup->setText(elapsed);
    w.scElapsedTime_NetworkDrive->hide();
    w.scElapsedTime_Dedup->show();
    w.scRemaingFiles_Dedup->show();
    w.scCompletedFiles_Dedup->show();
  }
  w.scProceesStatus->setText(type == 2 ? QStringLiteral("Schedule Restore progress")
                                       : QStringLiteral("Schedule Backup progress"));
  // Percentages that arrive before the file list is complete are ignored.
  if (state_.progressStarted) {
    if (auto percentage = number(figures, "percentage")) {
      w.scLevelIndicator->show();
      // Clamped before the cast so the bar stays within 0 to 100. Fractions are cut, not rounded:
      // 45.9 sets the bar to 45 and the text to "45 %".
      const int value = static_cast<int>(std::clamp(*percentage, 0.0, 100.0));
      w.scLevelIndicator->setValue(value);
      // Below 1 the text is left as it was: 0.6 sets the bar to 0 and writes no percentage.
      if (static_cast<long long>(*percentage) > 0) {
        w.scPercentageText->setText(q(platform::format("%@ %%", std::to_string(static_cast<long long>(*percentage)))));
        if (!percentageTraced_ && options_.trace) {
          // Setting up the window clears this flag, so the trace gets one line per setup rather
          // than one per message.
          percentageTraced_ = true;
          options_.trace("The scheduled job's progress shows " + w.scPercentageText->text().toStdString() + "\n");
        }
      }
    }
  }
  // Only English texts ship, so the localized "out of" and transfer modes are the daemon's own words.
  if (auto speed = text(figures, "transferSpeed")) w.scSpeedText->setText(q(*speed));
  if (auto estimated = text(figures, "estimatedTime")) {
    const QString line = q(platform::format("Estimated Time: %@", *estimated));
    w.scEstimatedTime->setText(line);
    w.scEstimatedTime_Dedup->setText(line);
  }
  if (auto remaining = text(figures, "dedupRemainingFiles"))
    w.scRemaingFiles_Dedup->setText(q(platform::format("Remaining Files: %@", *remaining)));
  if (auto completed = text(figures, "dedupCompletedFiles"))
    w.scCompletedFiles_Dedup->setText(q(platform::format("Completed Files: %@", *completed)));
  if (auto file = text(figures, "filename")) {
    std::string mode = text(figures, "tansferMode").value_or("");
    // A mode containing "sync" in any letter case is left out of the line. A mode "Full" with file
    // "a.txt" and size "2 KB" gives "Full a.txt  (2 KB)".
    if (lower(mode).find("sync") != std::string::npos) mode.clear();
    w.setFilePath(q(platform::format("%@ %@  (%@)", mode, *file, text(figures, "filesize").value_or(""))));
  }
}

void ScheduleProgress::receivedPauseForScheduleOperationWithData() {
  state_.isSchedulePaused = true;
  // The button now carries tag 0, which SCpauseresume reads as a request to resume; the resumed
  // view gives it tag 1 again.
  window_->setPauseButton("VD_resume", "Resume backup operation", 0);
  host_.setSchedulerItemTitle(kPauseResumeItemTag, "Resume the scheduled job");
  host_.setPauseState(true);
  host_.setStatusMenuIconForState(2);
  host_.setStatusMenuToolTipWithMessage("Your scheduled job is paused.");
  writeSchedulesState("2");
}

void ScheduleProgress::resetViewAfterPauseForScheduleOperationWithData() { resumedView(true); }

void ScheduleProgress::resumedView(bool overAnyState) {
  // The end of a job leaves the person's "all off" in place: then only a pause is undone in the file.
  const auto state =
      platform::SecureFile::readAll(options_.schedulesStateFile, platform::SecureFile::kSmallFileBytes);
  // The file is read before anything is changed. At a job's end only the exact text "2" is
  // replaced by "1"; other content, or a file that cannot be read, is left alone.
  const bool write = overAnyState || (state && *state == "2");
  state_.isSchedulePaused = false;
  window_->setPauseButton("VD_pause", "Pause backup operation", 1);
  host_.setSchedulerItemTitle(kPauseResumeItemTag, "Pause the scheduled job");
  host_.setPauseState(false);
  host_.setStatusMenuIconForState(0);
  // The scheduler's numbering differs from the messages' operationType: restore is 1 here and 2
  // there.
  host_.setStatusMenuToolTipWithMessage(scheduler_.scheduleOperationType() == 1 ? "Scheduled Restore is in progress."
                                                                                : "Scheduled Backup is in progress.");
  if (write) writeSchedulesState("1");
}

void ScheduleProgress::didReceiveCompleteOperationProgress(const nlohmann::json& /*message*/) {
  resetSchedulerProgress();
}

void ScheduleProgress::resetSchedulerProgress() {
  state_.restore = false;
  // Undoes a pause first, so a job that ended while paused does not leave the Resume title and
  // paused icon behind.
  resumedView(false);
  host_.setStatusMenuIconForState(0);
  // Must precede the last two calls: checkToDisableMpc would otherwise still count the ended job,
  // and the window reset would keep its speed, file and percentage.
  state_.scheduleBackupRunning = false;
  window_->hide();
  scheduler_.setCurrentScheduleUser();
  checkToDisableMpc();
  reSetSchedulerProgressWindow();
}

void ScheduleProgress::SCpauseresume(int senderTag) {
  const int action = senderTag == 1 ? MonitorDaemonLink::kPause : MonitorDaemonLink::kResume;
  // The request goes out with null details, and before any change to the view, so a refused one
  // needs nothing undone.
  if (!host_.sendDataToDaemonForCoreOperationWithDetails(nullptr, action)) {
    // Nothing reached the daemon: the view keeps saying what the job does.
    if (options_.trace)
      options_.trace(action == MonitorDaemonLink::kPause ? "The pause was not sent: no link to the daemon\n"
                                                         : "The resume was not sent: no link to the daemon\n");
    return;
  }
  if (action == MonitorDaemonLink::kPause)
    receivedPauseForScheduleOperationWithData();
  else
    resetViewAfterPauseForScheduleOperationWithData();
}

void ScheduleProgress::SCstop() { host_.cancelBackupFromSubmenu(); }

void ScheduleProgress::orderFront() {
  // Opened from the tray: in the middle of the person's screen, wholly on it.
  if (!window_->isVisible()) widgets::DKUtility::centreOnScreen(*window_);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void ScheduleProgress::showSchedulerProgress() {
  if (state_.scheduleBackupRunning) orderFront();
}

// Goes through the daemon's job file, a dictionary of account names with a list of jobs under
// each. A scheduled job of any account opens this window; another job counts only under the
// signed-in account. A missing file or an entry of the wrong shape is passed over.
void ScheduleProgress::showOngoingProgress() {
  const std::string account = loginText("Username");
  if (const auto jobs = platform::PropertyList::readDictionary(options_.currentJobsFile)) {
    for (const auto& [name, list] : *jobs) {
      const platform::PlistArray* entries = list.asArray();
      if (!entries) continue;
      for (const auto& entry : *entries) {
        const platform::PlistDict* fields = entry.asDict();
        if (!fields) continue;
        auto start = fields->find("operationStartType");
        // A missing or non-integer start type counts as not scheduled.
        const bool scheduled = start != fields->end() && start->second.isInteger() && start->second.intValue() == 1;
        if (scheduled)
          orderFront();
        else if (!account.empty() && name == account)
          host_.launchApplication();
      }
    }
  }
  ScheduleProgressWindow& w = *window_;
  const bool dedup = options_.isDedupServer && options_.isDedupServer();
  // Runs even when no job was found, so the plain or dedup set of fields follows the account's
  // present server.
  w.scEstimatedTime->setVisible(!dedup);
  w.scElapsedTime->setVisible(!dedup);
  w.scProgressStatusView_Dedup->setVisible(dedup);
}

// Looks in the job file first, where a backup of type 0 or 1 under the signed-in account is
// enough. Failing that, the followed job decides through the running flag and the scheduler's
// user.
void ScheduleProgress::checkToDisableMpc() {
  const std::string account = loginText("Username");
  bool backupRuns = false;
  if (const auto jobs = platform::PropertyList::readDictionary(options_.currentJobsFile); jobs && !account.empty()) {
    auto entry = jobs->find(account);
    if (entry != jobs->end())
      if (const platform::PlistArray* list = entry->second.asArray())
        for (const auto& job : *list)
          if (const platform::PlistDict* fields = job.asDict()) {
            auto type = fields->find("operationType");
            if (type != fields->end() && type->second.isInteger() &&
                (type->second.intValue() == 0 || type->second.intValue() == 1))
              backupRuns = true;
          }
  }
  if (backupRuns) {
    preferences_.disableMpcName(true);
    return;
  }
  // Passes false when no backup of this account is known, so a call after the job's end also
  // withdraws an earlier true. The test for an empty account keeps a signed-out monitor from
  // matching an empty schedule user.
  preferences_.disableMpcName(state_.scheduleBackupRunning && !account.empty() && scheduler_.currentscheduleuser() == account);
}

}  // namespace velmor::monitor
