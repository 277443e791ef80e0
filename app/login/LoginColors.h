// The colours of the login windows: the link colour of their buttons, and the border and background of
// the windows attached to the title bar's login button.
#pragma once

#include <QColor>

namespace velmor::app {

inline QColor loginLinkColor() { return QColor(39, 108, 186); }
inline QColor attachedWindowBorderColor() { return QColor(187, 202, 211); }
inline QColor attachedWindowBackgroundColor() { return QColor::fromRgbF(0.97f, 0.99f, 0.99f); }

}  // namespace velmor::app
