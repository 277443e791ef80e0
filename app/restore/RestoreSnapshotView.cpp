/*
 * Moves the Restore tab into and out of the dedup snapshot view. openCalendar gets a date and
 * clamps it, and showSnapshot stores it in the shared tab state, refreshes the tree and updates
 * the controls. backButtonAction undoes this and brings back the stored selection of the current
 * mode.
 */
#include "app/restore/RestoreSnapshotView.h"

#include <QDateTime>

#include "app/restore/SnapshotCalendar.h"
#include "app/restore/SnapshotCalendarDialog.h"

namespace velmor::app {

RestoreSnapshotView::RestoreSnapshotView(RestoreTabState& state, RemoteTree& tree, RestoreTabWidget& widget,
                                         Hooks hooks)
    : state_(state), tree_(tree), widget_(widget), hooks_(std::move(hooks)) {
  if (!hooks_.now) hooks_.now = [] { return std::chrono::system_clock::now(); };
  if (!hooks_.pickDate)
    hooks_.pickDate = [this](SystemTime now) -> std::optional<SystemTime> {
      // The calendar works in whole seconds, so fractions of the current time are dropped.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
      SnapshotCalendarDialog calendar(QDateTime::fromSecsSinceEpoch(seconds), widget_.window());
      if (calendar.exec() != QDialog::Accepted) return std::nullopt;
      return SystemTime(std::chrono::seconds(calendar.pickedDate().toSecsSinceEpoch()));
    };
}

bool RestoreSnapshotView::openCalendar() {
  if (!state_.isDedup || state_.mIsLocalDiskRestore) return false;
  const SystemTime now = hooks_.now();
  const auto picked = hooks_.pickDate(now);
  if (!picked) return false;
  showSnapshot(SnapshotCalendar::clamp(*picked, now));
  return true;
}

void RestoreSnapshotView::emptySnapshotSet() {
  // Without this hook the tree's backup set and the pane are left as they are too.
  if (!hooks_.restoreSetFiles) return;
  RestoreSetStore::saveEmptyDataToDisk(hooks_.restoreSetFiles(RestoreSourceMode::Snapshot));
  tree_.mBackupSet().clear();
  widget_.updateRestoreSet({});
}

void RestoreSnapshotView::showSnapshot(SystemTime picked) {
  state_.isSnapShotForDedup = true;
  emptySnapshotSet();
  // Set before the refresh and the label, which is made from this end date.
  state_.endDate = SnapshotCalendar::endDateFor(picked);
  if (hooks_.refresh) hooks_.refresh();
  widget_.applyControls(state_, SnapshotCalendar::backedUpLabel(state_.endDate));
}

void RestoreSnapshotView::backButtonAction(bool reload) {
  // Outside the snapshot view Back does nothing, so a repeated call is harmless.
  if (!state_.isSnapShotForDedup) return;
  emptySnapshotSet();
  // Cleared before state_.mode() is asked below for the list file to show.
  state_.isSnapShotForDedup = false;
  state_.endDate.clear();
  widget_.applyControls(state_);
  // The pane shows the selection of the computer as it is again.
  if (hooks_.restoreSetFiles)
    widget_.updateRestoreSet(RestoreSetStore::restoreFiles(hooks_.restoreSetFiles(state_.mode()).listFile));
  widget_.setSpinning(false);
  if (reload && hooks_.refresh) hooks_.refresh();
}

}  // namespace velmor::app
