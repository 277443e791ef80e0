#include "app/shell/RestoreProgressPane.h"

#include "app/restore/RestoreTabWidget.h"

namespace velmor::app {

RestoreProgressPane::RestoreProgressPane(std::function<void()> stop) : stop_(std::move(stop)) {
  panel_.setDelegate(this);
  panel_.hide();
}

void RestoreProgressPane::resetPane() {
  putAway_ = false;
  panel_.onOperationStart();
  showBandwidth();
}

void RestoreProgressPane::showBandwidth() {
  if (!bandwidth_.current) return;
  const auto [percent, key] = bandwidth_.current();
  bandwidthKey_ = key;
  panel_.setBandwidthTrottle(percent, key);
}

void RestoreProgressPane::sendBandwidthchaged(long percent) {
  if (bandwidth_.change && !bandwidthKey_.empty()) bandwidth_.change(bandwidthKey_, percent);
}

void RestoreProgressPane::showMiniProgress(bool shown, const std::string& text) {
  using Starter = RestoreProgressView::Starter;
  running_ = shown;
  if (shown) {
    percentage_ = text;
    if (miniBox_.setPercentage) miniBox_.setPercentage(text);
  }
  // Away, the box shows the figures; in a view, the pane does.
  hideMiniBox(!(shown && putAway_));
  if (shown && putAway_) return;
  if (shown) showBandwidth();
  if (!shown) putAway_ = false;
  const Starter from = shown && starter_ ? starter_() : Starter::RestoreTab;
  if (from != Starter::RestoreTab && showIn_) {
    // Out of the tab first, so that taking it away there leaves it in the view.
    if (tab_ && tab_->shownPane() == &panel_) tab_->removePane();
    showIn_(from, &panel_);
    return;
  }
  if (showIn_) showIn_(Starter::RestoreTab, nullptr);
  // Put away only when the tab holds it: the tab's versions pane stays.
  if (tab_ && shown)
    tab_->showProgressPane(&panel_);
  else if (tab_ && tab_->shownPane() == &panel_)
    tab_->removePane();
}

void RestoreProgressPane::putAway() {
  putAway_ = true;
  if (running_) hideMiniBox(false);
  if (showIn_) showIn_(RestoreProgressView::Starter::RestoreTab, nullptr);
  if (tab_ && tab_->shownPane() == &panel_) tab_->removePane();
}

void RestoreProgressPane::bringBack() {
  if (!running_) return;
  putAway_ = false;
  showMiniProgress(true, percentage_);
}

void RestoreProgressPane::setSpinning(bool spinning) {
  if (spinning)
    panel_.startIndeterminateProgressIndicator();
  else
    panel_.stopIndeterminateProgressIndicator();
}

}  // namespace velmor::app
