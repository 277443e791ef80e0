// The model of the older progress window's plain coloured panel: its fill colour and the thin border it
// strokes. The daemon is a service without a display, so nothing is drawn; the model answers what a
// redraw would fill and stroke. Use from one thread.
#pragma once

#include <optional>

#include "daemon/core/ViewGeometry.h"

namespace velmor::daemon {

class CustomBackgroundView {
 public:
  // The rounded rectangle the border strokes.
  struct Border {
    ViewRect rect;
    double radius = 1;
    double lineWidth = 0.25;
    ViewColor color{0, 0, 0, 1};
    bool operator==(const Border&) const = default;
  };

  explicit CustomBackgroundView(ViewRect frame) : bounds_{0, 0, frame.width, frame.height} {}

  // The colour start-up gives the synchronisation panel.
  static ViewColor syncViewColor() { return {0.8039, 0.9098, 0.8745, 1}; }

  // Replaces the colour; true when it differs from the current one (a redraw is needed).
  bool setBackground(std::optional<ViewColor> color);
  const std::optional<ViewColor>& background() const { return background_; }
  const ViewRect& bounds() const { return bounds_; }

  // The border for a dirty rectangle: only when that rectangle is at least as tall as the bounds, inset by
  // 2 at the left and bottom and 1 at the right and top.
  std::optional<Border> drawBorder(ViewRect dirty) const;

 private:
  ViewRect bounds_;
  std::optional<ViewColor> background_;
};

}  // namespace velmor::daemon
