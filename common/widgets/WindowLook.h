// The application's own window look: the main window's ground behind the left list (a selection mark beside
// the chosen row, a header band, a window that can be dragged by its background), the tab view's band, the
// white panel, the list's selection, the red box button and the placement rules of the cells and of a view
// in the title-bar area. Lengths are points; the geometry is in Qt's coordinates (y grows downwards), and
// every rule is a pure function the views use. Only from the GUI thread.
#pragma once

#include <QColor>
#include <QListWidget>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <optional>

namespace velmor::widgets {

namespace WindowLook {

// The border and the band of the main window's ground, the tab view and the list.
QColor groundColor();       // (0.97, 0.99, 0.99)
QColor panelColor();        // (0.98, 0.98, 0.98, 0.98)
QColor borderColor();       // (0.3922, 0.5569, 0.6457)
QColor bandColor();         // (0.4039, 0.4784, 0.5294)
QColor bandLineColor();     // (0.4549, 0.5529, 0.6196)
QColor selectionColor();    // (0.3922, 0.5569, 0.6157)
QColor redBoxHoverColor();  // 252, 102, 103
QColor redBoxColor();       // 206, 74, 74

// The selection mark beside a row of the left list, 5 wide and 38 high at the left edge: rows 0, 1 and 2
// have places of their own, 41 apart below the header band; every other row shares the fourth.
QRectF selectionMarkRect(long long row);
// The header band of the ground: 42 high along its top, 2 in from either side.
QRectF groundBandRect(const QRectF& bounds);
// The tab view's band: 35 high along its top, and the line 33 below its top.
QRectF tabBandRect(const QRectF& bounds);
double tabBandLineY(const QRectF& bounds);
// The ground and the white panel: the bounds 1 in from the sides and 4 from top and bottom.
QRectF insetPanelRect(const QRectF& bounds);
// The list's selected row: 1 in from the sides and 1.5 from top and bottom, then 2 wider.
QRectF selectedRowRect(const QRectF& row);

// The 16-point resize square, in the view's coordinates: inside the bottom-right corner of the window's
// content. viewInContent: the view's rectangle in the content's coordinates; none without a window.
QRectF resizeRect(const std::optional<QRect>& viewInContent, const QSize& contentSize);
// The window's frame while its background is dragged, from the frame at the press and the pointer's travel
// since the press: moved whole, or (resize) its bottom-right corner following the pointer with the top-left
// corner kept, the size held between the window's smallest and largest.
QRect draggedFrame(const QRect& startFrame, const QPoint& travel, bool resize, const QSize& minimum,
                   const QSize& maximum);

// A view placed at the right end of the title-bar area: 20 from the right edge of the content, whatever x the
// caller asks for; it keeps to the right edge when that x lies beyond half the window's width.
struct TitleBarPlacement {
  QRectF frame;
  bool keepsToTheRight;
};
TitleBarPlacement titleBarPlacement(const QSizeF& contentSize, double viewWidth, double titleBarHeight,
                                    double askedX, double windowWidth);

// Where the cells put their text, as the y of the title rectangle in bounds (by, bh) for a text of height th.
double verticallyCentredTitleY(double by, double bh, double th);  // the list's labels
double centredFieldTitleY(double bh, double th);                   // rounded up
double secureFieldTitleY(double bh, double th);                    // not rounded
// A button's title: from its standard rectangle (ty, th) in bounds (by, bh); a "Cancel" title's y is 3
// greater than any other's.
double buttonTitleY(double by, double bh, double ty, double th, const QString& title);

}  // namespace WindowLook

// The main window's ground behind the left list: the light fill, the white panel with its border, the mark
// beside the selected row, and the header band. A press outside the resize square moves the window, one
// inside it resizes the window, until the button is let go.
class VDGroundView : public QWidget {
 public:
  explicit VDGroundView(QWidget* parent = nullptr);
  void setItemSelected(long long index);
  long long selectedItem() const { return mSelectedItem_; }
  QRectF resizeRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  long long mSelectedItem_ = 0;
  struct Drag {
    QPoint start;
    QRect frame;
    bool resize;
  };
  std::optional<Drag> drag_;
};

// The screens' side: the panel colour with the band along the top.
class VDTabView : public QWidget {
 public:
  explicit VDTabView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A white rounded panel that keeps every press and release to itself.
class WhiteView : public QWidget {
 public:
  explicit WhiteView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The left list: its selected row stroked in the selection colour and filled with the panel colour.
class VDMainTableView : public QListWidget {
 public:
  explicit VDMainTableView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A red box button that lightens under the pointer. The pointing hand shows over it, except over a
// disabled button of tag kNoPointerTag.
class NSRedBoxButtonHover : public QPushButton {
 public:
  static constexpr int kNoPointerTag = 567;
  explicit NSRedBoxButtonHover(QWidget* parent = nullptr);
  int tag() const { return tag_; }
  void setTag(int tag);
  // The colour of the swatch the button shows; none before the pointer first came or went.
  std::optional<QColor> swatchColor() const { return swatch_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showSwatch(const QColor& color);
  void resetCursor();

  int tag_ = 0;
  std::optional<QColor> swatch_;
};

}  // namespace velmor::widgets
