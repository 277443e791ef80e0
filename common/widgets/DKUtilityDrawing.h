// The drawing side of the application's control utilities: styling a control's title, placing a panel over
// the main window's saved frame, the buttons' colour. The answers themselves come from the application
// helpers (DKUtilityWindows.h); this applies them to widgets. Only from the GUI thread.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <string_view>

namespace velmor::widgets::DKUtility {

// The user default that holds the main window's frame as "x y width height".
inline constexpr const char* kMainWindowFrameKey = "NSWindow Frame MainWindow";

// Nothing without a control. A button gets the whole title as its tool tip ("Move" explains itself); a
// title longer than `length` is cut to that many characters and "...". The control shows the result in the
// named font and size, the colour and the alignment.
void setButton(QWidget* control, std::string_view title, const QColor& color, const QString& fontName,
               double size, Qt::Alignment alignment, std::size_t length);

// The window's own size centred on the main window's saved frame; the empty rectangle at the origin without
// a saved frame (callers then keep their own placement).
QRect centerFrameForWindow(const QWidget& window);
// Moves a window of its own (shown or about to be) to the middle of the free area of the screen under the
// pointer (else the primary screen), no edge off it.
void centreOnScreen(QWidget& window);
// Records the main window's frame for centerFrameForWindow.
void saveMainWindowFrame(const QWidget& mainWindow);

QColor backgroundColorForButtons();

// The window is the application's active (front) window.
bool isFrontWindow(const QWidget* window);

}  // namespace velmor::widgets::DKUtility
