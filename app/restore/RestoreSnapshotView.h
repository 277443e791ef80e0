// The Restore tab's dedup snapshot view: the Snapshot button's calendar picks a date and time (never later
// than now), the tree then lists the computer as it was backed up on or before it, and Back returns to the
// computer as it is. Entering and leaving both empty the snapshot's stored restore set. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "app/restore/RemoteTree.h"
#include "app/restore/RestoreSetStore.h"
#include "app/restore/RestoreTabState.h"
#include "app/restore/RestoreTabWidget.h"

namespace velmor::app {

class RestoreSnapshotView {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  struct Hooks {
    std::function<RestoreSetFiles(RestoreSourceMode)> restoreSetFiles;
    std::function<void()> refresh;  // the tree listed again from its root
    // The calendar's answer, nullopt when it was closed without OK; none: the calendar window.
    std::function<std::optional<SystemTime>(SystemTime now)> pickDate;
    std::function<SystemTime()> now;
  };

  RestoreSnapshotView(RestoreTabState& state, RemoteTree& tree, RestoreTabWidget& widget, Hooks hooks);

  // The Snapshot and Change Date buttons: the calendar, then the snapshot of the date picked. False when
  // the calendar was closed or the account keeps no snapshots.
  bool openCalendar();
  void showSnapshot(SystemTime picked);
  // Back: the computer as it is; the tree is listed again when reload (a button, the failure path).
  void backButtonAction(bool reload);

 private:
  void emptySnapshotSet();

  RestoreTabState& state_;
  RemoteTree& tree_;
  RestoreTabWidget& widget_;
  Hooks hooks_;
};

}  // namespace velmor::app
