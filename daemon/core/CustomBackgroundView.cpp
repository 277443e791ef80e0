/*
 * Remembers the panel's fill colour, reporting whether it changed, and derives the border from the
 * dirty rectangle.
 */
#include "daemon/core/CustomBackgroundView.h"

namespace velmor::daemon {

bool CustomBackgroundView::setBackground(std::optional<ViewColor> color) {
  if (color == background_) return false;
  background_ = color;
  return true;
}

std::optional<CustomBackgroundView::Border> CustomBackgroundView::drawBorder(ViewRect dirty) const {
  if (dirty.height < bounds_.height) return std::nullopt;
  Border border;
  // A 100 by 50 rectangle at 0,0 gives 97 by 47 at 2,2.
  border.rect = {dirty.x + 2, dirty.y + 2, dirty.width - 3, dirty.height - 3};
  return border;
}

}  // namespace velmor::daemon
