#include "app/restore/PaneSlot.h"

namespace velmor::app {

void PaneSlot::hold(QWidget* pane, const std::function<void(QWidget* pane)>& place) {
  if (pane && pane == held_) {
    pane->show();
    return;
  }
  // A pane another screen has placed since is left where it now stands.
  if (held_ && held_->parentWidget() == placedIn_) {
    held_->hide();
    held_->setParent(nullptr);
  }
  held_ = pane;
  placedIn_ = nullptr;
  if (!pane) return;
  place(pane);
  placedIn_ = pane->parentWidget();
  pane->show();
}

}  // namespace velmor::app
