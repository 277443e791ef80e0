#include "app/shell/ProgressPanelDisplay.h"

namespace velmor::app {

void ProgressPanelDisplay::onOperationStart() {
  panel_.onOperationStart();
  panel_.setHidden(false);
}

void ProgressPanelDisplay::showProgress(const std::string& percentage, const std::string& fileName,
                                        const std::string& speed) {
  // A figure that comes without a start (the panel was hidden, or the app started mid-run) shows it.
  if (panel_.isHidden()) panel_.setHidden(false);
  panel_.stopIndeterminateProgressIndicator();
  panel_.setPercentage(percentage);
  panel_.setFilePath(fileName);
  panel_.setSpeedtext(speed);
}

void ProgressPanelDisplay::setFileLine(const std::string& text) { panel_.setFilePath(text); }

void ProgressPanelDisplay::ongoingpause(bool paused) { panel_.ongoingpause(paused); }

void ProgressPanelDisplay::hideProgress() { panel_.setHidden(true); }

}  // namespace velmor::app
