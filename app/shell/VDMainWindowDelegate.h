// What the main window tells its delegate before a left or right press anywhere in it takes effect, so
// the pop-ups it keeps open can close first. The press's position is in the window's coordinates. Empty
// by default. GUI thread only.
#pragma once

#include <QPoint>

namespace velmor::app {

class VDMainWindowDelegate {
 public:
  virtual ~VDMainWindowDelegate() = default;
  virtual void hideDisconnectView(QPoint /*at*/) {}
  virtual void hideVisualHelp(QPoint /*at*/) {}
  virtual void hideDisableSyncButton(QPoint /*at*/) {}
  virtual void hideEnableAllScheduleJobsButton(QPoint /*at*/) {}
};

}  // namespace velmor::app
