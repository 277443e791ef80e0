// The progress panel of one screen as the screen drives it: start, figures, a text in the file line,
// pause state and hiding. The visual panel adapts to it; tests record it. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

class OperationProgressDisplay {
 public:
  virtual ~OperationProgressDisplay() = default;
  // An operation started: the panel is shown, emptied.
  virtual void onOperationStart() {}
  // The overall percentage, the current file and its speed, as the daemon's texts.
  virtual void showProgress(const std::string& /*percentage*/, const std::string& /*fileName*/,
                            const std::string& /*speed*/) {}
  // A text in place of the file name ("Retrying").
  virtual void setFileLine(const std::string& /*text*/) {}
  virtual void ongoingpause(bool /*paused*/) {}
  virtual void hideProgress() {}
};

}  // namespace velmor::app
