#include "app/shell/RestoreProgressPane.h"

#include "app/restore/RestoreTabWidget.h"

namespace velmor::app {

RestoreProgressPane::RestoreProgressPane(std::function<void()> stop) : stop_(std::move(stop)) {
  panel_.setDelegate(this);
  panel_.hide();
}

void RestoreProgressPane::showMiniProgress(bool shown, const std::string& /*text*/) {
  if (!tab_) return;
  tab_->showPane(shown ? &panel_ : nullptr);
}

void RestoreProgressPane::setSpinning(bool spinning) {
  if (spinning)
    panel_.startIndeterminateProgressIndicator();
  else
    panel_.stopIndeterminateProgressIndicator();
}

}  // namespace velmor::app
