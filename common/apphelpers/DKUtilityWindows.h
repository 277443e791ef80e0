// What the application's windows and controls take from its utilities, without drawing anything: a
// control's title and tool tip, the placement of a panel over the main window's saved frame, and the
// buttons' colour. Stateless; the desktop shell draws with the answers. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::app::DKUtility {

struct ControlTitle {
  std::string title;
  std::string toolTip;
};
// The title cut to `length` characters followed by "..." when longer; the tool tip is the whole title (the
// "Move" button explains itself).
ControlTitle setButtonTitle(std::string_view title, std::size_t length);

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
// A window of the given size centred on the saved main-window frame ("x y width height ..."); the empty
// rectangle at the origin when the frame text has fewer than four numbers.
Rect centerFrameForWindow(double windowWidth, double windowHeight, std::string_view savedFrame);

struct Color {
  double red, green, blue, alpha;  // 0 to 1, sRGB
};
Color backgroundColorForButtons();

// File managers watch the file system themselves: nothing to ask them.
inline void refreshWindow() {}
inline bool refreshWindow(std::string_view /*folder*/) { return false; }

}  // namespace velmor::app::DKUtility
