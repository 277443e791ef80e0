// A screen's progress display drawn on the progress panel: start shows and empties it, the figures fill
// the bar, file line and speed, a pause changes the pause button, the end hides it. The panel is not
// owned; it lives in the screen's page. GUI thread only.
#pragma once

#include "app/backup/OperationProgressDisplay.h"
#include "app/shell/ProgressViewController.h"

namespace velmor::app {

class ProgressPanelDisplay : public OperationProgressDisplay {
 public:
  explicit ProgressPanelDisplay(ProgressViewController& panel) : panel_(panel) {}

  void onOperationStart() override;
  void showProgress(const std::string& percentage, const std::string& fileName,
                    const std::string& speed) override;
  void setFileLine(const std::string& text) override;
  void ongoingpause(bool paused) override;
  void hideProgress() override;

 private:
  ProgressViewController& panel_;
};

}  // namespace velmor::app
