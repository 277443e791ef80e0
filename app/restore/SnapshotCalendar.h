// The dedup snapshot view's date: the time picked in the calendar (never later than now, whole seconds,
// local time), the text the tab keeps and shows, the form the restore request carries, and the controls
// that change while the snapshot view is shown. Stateless.
#pragma once

#include <chrono>
#include <string>

namespace velmor::app {

class SnapshotCalendar {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  // Which controls the tab shows while the snapshot view is (or is not) shown.
  struct Controls {
    bool backButton, changeDateButton, snapshotLabel;                   // shown in the snapshot view
    bool computerMenu, trashButton, shareButton, refreshButton, deleteButton, snapshotButton, header;
    bool sourceSwitchEnabled;
    bool snapshotMenu;  // the outline's context menu is the snapshot one
  };

  // The picked time, later dates brought back to now.
  static SystemTime clamp(SystemTime picked, SystemTime now) { return picked > now ? now : picked; }
  // "MM-dd-yyyy HH:mm:ss" in local time, the fraction of a second dropped.
  static std::string endDateFor(SystemTime picked);
  // The request's "snapShotEndDate": microseconds since 1970 of the end date, in decimal.
  static std::string snapShotEndDate(const std::string& endDate);
  // "List of files backed up on or before MM-dd-yyyy hh:mm:ss a".
  static std::string backedUpLabel(const std::string& endDate);
  static Controls controls(bool snapshotShown);
  // Back reloads the tree only when a control (or the failure path) asked for it.
  static bool backReloadsTree(bool hasSender) { return hasSender; }
};

}  // namespace velmor::app
