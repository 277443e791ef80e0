// A small frameless window inside the main window, anchored under a control of its title bar: an arrow
// pointing up at the anchor's centre, the body below it extending to the left, a thin border and rounded
// corners. It holds one view and follows the main window by layout (a resize of the main window places it
// again). It keeps the keyboard while it is open: Tab and Backtab go round its own controls, not on into
// the main window behind it. GUI thread only; the main window and the anchor outlive it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace velmor::app {

class AttachedWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDistance = 10;     // from the anchor's centre to the arrow's tip
  static constexpr int kArrowHeight = 10;
  static constexpr int kArrowWidth = 20;
  static constexpr int kArrowInset = 40;   // from the body's right edge to the arrow's centre
  static constexpr double kCornerRadius = 4;
  static constexpr double kBorderWidth = 0.5;

  // The view becomes the window's own child; isAccountPanel marks the account panel.
  AttachedWindow(QWidget* mainWindow, QWidget* anchor, QWidget* view, bool isAccountPanel);
  ~AttachedWindow() override;

  bool isAccountPanel() const { return isAccountPanel_; }
  QWidget* view() const { return view_; }
  // Places the window for the anchor's current position and the view's current size.
  void place();
  // The window's top-left corner and size in the main window for an anchor centre there.
  static QRect frameFor(QPoint anchorCentre, QSize viewSize, int mainWidth);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> mainWindow_;
  QPointer<QWidget> anchor_;
  QWidget* view_;
  bool isAccountPanel_;
  int arrowX_ = 0;
};

}  // namespace velmor::app
