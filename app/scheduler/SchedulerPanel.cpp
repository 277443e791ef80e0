/*
 * Turns one snapshot of the list, the account and the screens into an Outcome whose unset fields
 * mean "leave this as it is". A running job is handled first and the account's next event only
 * when nothing runs. Within a running job the paused status comes first, then the heading for
 * another account, then the effect on the form. The function changes nothing itself, so the caller
 * has to apply the result.
 */
#include "app/scheduler/SchedulerPanel.h"

#include "common/foundation/NextRunCalculator.h"
#include "app/scheduler/RunningSchedules.h"

namespace velmor::app {

// Empty texts blank the panel, whereas unset ones would leave the old words standing. Location and
// volume settings already worked out are kept.
void SchedulerPanel::clear(Outcome& out) {
  out.headerButtons = false;
  out.nextText = "";
  out.heading = "";
  out.headingUser.reset();
}

SchedulerPanel::Outcome SchedulerPanel::compute(const Inputs& in) {
  Outcome out;
  if (!in.account.signedIn() || !in.entries) return out;
  out.acted = true;
  const std::string owner = in.account.ownerKey();
  const auto running = RunningSchedules::getRunningSchedule(*in.entries);

  if (running) {
    const VelmorScheduleItem& g = *running;
    const bool isBackup = g.scheduleType() == 0;
    const bool mine = g.username() == owner;
    const bool otherAccount = g.velmorUserName() != in.account.userName;
    if (mine && isBackup) {
      out.backupLocationEnabled = false;
      if (g.backupType() == 1) out.volumesEnabled = false;
    }
    if (in.status == "2") {
      if (otherAccount) {
        out.heading = kPaused;
        out.headingUser = g.velmorUserName();
      }
      if (in.backupScreenRunsScheduled) clear(out);
      if (mine) out.loadForm = true;
      return out;
    }
    if (otherAccount) {
      out.headerButtons = true;
      out.heading = isBackup ? kBackupInProgress : kRestoreInProgress;
      out.headingUser = g.velmorUserName();
      out.nextText = kShowProgress;
    } else if (in.backupScreenRunsScheduled || in.restoreScreenRunsScheduled) {
      clear(out);
    }
    // The owner key and the account name are compared separately, so a job may be neither the
    // owner's nor another account's; it ends here without touching the form.
    if (!mine) return out;
    if (!in.restoreMode) {
      if (isBackup && g.modified() == 0 && g.backupType() == static_cast<std::uint32_t>(in.typeTag)) {
        out.startImmediately = g.frequency() == VelmorScheduleItem::kImmediate;
        return out;
      }
    } else if (!isBackup && g.modified() == 0) {
      out.loadForm = true;
      return out;
    }
    out.enableStartTimePicker = !in.lockFileExists;
    return out;
  }

  const auto next = NextRunCalculator::getNextScheduleForUser(*in.entries, in.account.accountName(),
                                                              in.account.consoleUser);
  out.heading = kNextEvent;
  if (next) out.headingUser = next->velmorUserName();
  out.headerButtons = true;
  if (!in.backupRuns) {
    out.volumesEnabled = true;
    const bool unlimited = in.account.planType == "Unlimited";
    // For an Unlimited plan an immediate next item closes the location button; with a daily item
    // it closes only for a storage-service account.
    if (next && next->frequency() == VelmorScheduleItem::kImmediate)
      out.backupLocationEnabled = !unlimited;
    else
      out.backupLocationEnabled = !(unlimited && in.account.isStorageService);
  }
  if (next) {
    if (!in.startImmediateChanged) {
      const bool shown = next->username() == owner && !in.restoreMode && next->scheduleType() == 0 &&
                         next->backupType() == static_cast<std::uint32_t>(in.typeTag);
      out.startImmediately = shown && next->frequency() == VelmorScheduleItem::kImmediate;
    }
    out.nextText = next->displayTimeString();
    out.nextTime = next->scheduleTime();
  } else {
    out.nextText = kNoEvent;
    if (!in.startImmediateChanged) out.startImmediately = false;
    out.enableStartTimePicker = !in.lockFileExists;
  }
  // Comes last to override the event's text; the time is dropped with it, since it belongs to that
  // text.
  if (in.status == "0") {
    out.nextText = kDisabled;
    out.nextTime.reset();
  }
  return out;
}

}  // namespace velmor::app
