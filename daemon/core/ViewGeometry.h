// Rectangles and colours of the daemon's window-view models, in the points of the window system (origin at
// the bottom left). Plain values.
#pragma once

namespace velmor::daemon {

struct ViewRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ViewRect&) const = default;
};

struct ViewColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const ViewColor&) const = default;
};

}  // namespace velmor::daemon
