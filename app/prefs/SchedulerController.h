// The schedule editor as far as the shell and the daemon link drive it. Empty defaults until its own issue
// builds it. Main thread only.
#pragma once

namespace velmor::app {

class SchedulerController {
 public:
  virtual ~SchedulerController() = default;
  virtual void setSchedulerUIOnSelectionChange() {}
  // Applies the administrator's locks; whether any applied.
  virtual bool lockSchedulerDetails() { return false; }
  virtual void resetUI() {}
  virtual void setIsDirtyWindow(bool dirty) { isDirtyWindow_ = dirty; }
  bool isDirtyWindow() const { return isDirtyWindow_; }

 private:
  bool isDirtyWindow_ = false;
};

}  // namespace velmor::app
