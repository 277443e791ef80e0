/*
 * Applies titles, colours and positions worked out by the application helpers to Qt widgets, and
 * keeps the main window's frame in the settings. saveMainWindowFrame writes the text that
 * centerFrameForWindow later reads under the same key, so both depend on one format.
 * centreOnScreen uses no saved frame and works from the pointer and the screen's free area.
 */
#include "common/widgets/DKUtilityDrawing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>

#include "common/apphelpers/DKUtilityWindows.h"

namespace velmor::widgets::DKUtility {

namespace {
// Tests bits because horizontal flags may come combined with vertical ones; without left or right
// the text is centred.
QString textAlign(Qt::Alignment alignment) {
  if (alignment & Qt::AlignLeft) return QStringLiteral("left");
  if (alignment & Qt::AlignRight) return QStringLiteral("right");
  return QStringLiteral("center");
}
}  // namespace

void setButton(QWidget* control, std::string_view title, const QColor& color, const QString& fontName,
               double size, Qt::Alignment alignment, std::size_t length) {
  if (!control) return;
  const auto styled = velmor::app::DKUtility::setButtonTitle(title, length);
  const QString text = QString::fromStdString(styled.title);
  QFont font(fontName);
  // A size of zero or less keeps the size the font was constructed with.
  font.setPointSizeF(size > 0 ? size : font.pointSizeF());
  control->setFont(font);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setToolTip(QString::fromStdString(styled.toolTip));
    button->setText(text);
    // HexArgb writes #AARRGGBB, so a translucent colour keeps its alpha in the style sheet.
    button->setStyleSheet(
        QStringLiteral("color: %1; text-align: %2;").arg(color.name(QColor::HexArgb), textAlign(alignment)));
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
    label->setAlignment(alignment);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
  }
}

QRect centerFrameForWindow(const QWidget& window) {
  const QString saved = QSettings().value(QLatin1String(kMainWindowFrameKey)).toString();
  const auto frame =
      velmor::app::DKUtility::centerFrameForWindow(window.width(), window.height(), saved.toStdString());
  return QRect(static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
               static_cast<int>(frame.height));
}

void centreOnScreen(QWidget& window) {
  // The screen the person works on: the one under the pointer, else the primary one.
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  QRect frame = window.frameGeometry();
  frame.moveCenter(available.center());
  // No edge off the screen; a window larger than it keeps its top left corner (and its title) on it.
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  // Left and top are corrected last so that they win. On a screen from 0 to 999, a window 1200
  // wide is first pulled to left -200, then set back to 0.
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  window.move(frame.topLeft());
}

void saveMainWindowFrame(const QWidget& mainWindow) {
  const QRect frame = mainWindow.geometry();
  // Four integers with single spaces, such as "100 80 900 600"; the geometry leaves out the
  // window's title bar and borders.
  QSettings().setValue(
      QLatin1String(kMainWindowFrameKey),
      QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

QColor backgroundColorForButtons() {
  const auto color = velmor::app::DKUtility::backgroundColorForButtons();
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

bool isFrontWindow(const QWidget* window) { return window && QApplication::activeWindow() == window; }

}  // namespace velmor::widgets::DKUtility
