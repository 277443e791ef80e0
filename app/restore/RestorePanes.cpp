/*
 * Decides which pane stands beside the tree by editing one Layout value, which is read back
 * through layout(). The set and show methods for the progress and versions panes overwrite the
 * pane outright, while removeProgressView and removeRestoresetView clear it only if it is still
 * their own, so a late removal can't take away a pane shown since. Frames are worked out apart
 * from this and leave the layout alone.
 */
#include "app/restore/RestorePanes.h"

namespace velmor::app {

RestorePanes::Rect RestorePanes::frameFor(Pane pane, const Rect& superFrame) const {
  const bool fullReduction = account_.isZTSUser && !account_.isPrivateCloud;
  Rect frame = superFrame;
  if (pane == Pane::Progress) {
    // For a superview at y 0 and 500 high, the progress pane gives y 8 and height 420 with the
    // full reduction, 444 without it.
    frame.y += 8;
    frame.height -= fullReduction ? 80 : 56;
  } else {
    frame.y += 55;
    frame.height -= fullReduction ? 127 : 103;
  }
  return frame;
}

bool RestorePanes::setRestoresetView() {
  // The refusal comes before any write, so the pane and divider stay as they were.
  if (account_.isDedupServer) return false;
  layout_.pane = Pane::RestoreSet;
  layout_.dividerDraggable = true;
  layout_.restoreControlsShown = true;
  return true;
}

void RestorePanes::removeRestoresetView() {
  if (layout_.pane == Pane::RestoreSet) layout_.pane = Pane::None;
  layout_.dividerDraggable = false;
}

void RestorePanes::showAndHideRestoreSetView(bool restoreSetFileExists) {
  if (!restoreSetFileExists) removeRestoresetView();
}

void RestorePanes::setProgressView() {
  layout_.pane = Pane::Progress;
  layout_.restoreControlsShown = false;
  layout_.spinnerShown = false;
  layout_.dividerDraggable = false;
}

void RestorePanes::showProgressView() {
  shouldRestoreSetViewHidden_ = true;
  setProgressView();
  layout_.miniProgressShown = false;
}

void RestorePanes::removeProgressView() {
  if (layout_.pane == Pane::Progress) layout_.pane = Pane::None;
  layout_.restoreControlsShown = true;
  layout_.spinnerShown = true;
  shouldRestoreSetViewHidden_ = false;
}

void RestorePanes::toggleProgressView(bool hidden, bool restoreSetFileExists) {
  // With hidden false this flag is all that changes; the layout is left as it is.
  shouldRestoreSetViewHidden_ = !hidden;
  if (!hidden) return;
  if (layout_.pane == Pane::Progress) layout_.pane = Pane::None;
  if (!restoreSetFileExists && layout_.pane == Pane::RestoreSet) layout_.pane = Pane::None;
  layout_.miniProgressShown = true;
  layout_.restoreControlsShown = true;
  layout_.spinnerShown = true;
  layout_.sourceSwitchShown = account_.isZTSUser && !account_.isPrivateCloud;
  // The table comes back beside the tree when there is a restore set to show.
  if (restoreSetFileExists && !account_.isDedupServer) {
    layout_.pane = Pane::RestoreSet;
    layout_.dividerDraggable = true;
  }
}

void RestorePanes::setVersionView() {
  layout_.pane = Pane::Versions;
  layout_.restoreControlsShown = true;
  layout_.dividerDraggable = false;
}

void RestorePanes::showVersionView(bool restoreRunning) {
  shouldRestoreSetViewHidden_ = true;
  layout_.miniProgressShown = restoreRunning;
  setVersionView();
}

void RestorePanes::removeVersionView(bool signedIn, bool restoreSetFileExists) {
  if (layout_.pane == Pane::Versions) layout_.pane = Pane::None;
  layout_.restoreControlsShown = true;
  // Signed out, the table is asked for even without a file. On a dedup server that request is
  // refused and the pane cleared above stays None.
  if (signedIn && !restoreSetFileExists)
    removeRestoresetView();
  else
    setRestoresetView();
}

}  // namespace velmor::app
