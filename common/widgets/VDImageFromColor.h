// Colour swatches for the coloured backgrounds of the login windows and the custom buttons. Only from the
// GUI thread.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

namespace velmor::widgets::VDImageFromColor {

// The size filled with the colour inside a rounded rectangle of the given corner radius; a null image,
// nothing drawn, when the width or the height is 0.
QImage swatchWithColor(const QColor& color, const QSize& size, int cornerRadius);
// The size filled with the colour; a null image when the width or the height is 0.
QImage swatchWithColor(const QColor& color, const QSize& size);

}  // namespace velmor::widgets::VDImageFromColor
