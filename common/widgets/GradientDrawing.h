// The monitor's and the application's drawing helpers: a rounded-rectangle path, the fixed blue-grey axial
// fill of progress bars, the selection painting of the gradient table and outline views (an image over each
// selected row, two points shorter), their drag images, and the light window background. Main thread.
#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

namespace velmor::widgets {

namespace GradientDrawing {

// The corner radius of a rounded rectangle: r, at most half the shorter side; 0 for r of 0 or less.
double cornerRadius(const QRectF& rect, double r);
// Appends the rounded rectangle (a plain one for r of 0 or less); nothing for an empty rectangle.
void appendRoundedRect(QPainterPath& path, const QRectF& rect, double r);
QPainterPath roundedRect(const QRectF& rect, double r);
// The fill's colour at t (0 to 1, clamped): from (0.75, 0.80, 0.85) to (0.34, 0.41, 0.51), opaque.
QColor shadingColor(double t);
// Fills rect with that shading, vertical (horizontal true: from y to y + h) or horizontal (from 0 to
// x + w); leaves the pen 3 wide. The path does not clip: callers set their own clip.
void linearGradientFill(QPainter& painter, const QRectF& rect, bool horizontal);
// Where a selected row's image goes: the row two points shorter; nullopt when nothing is left to paint.
std::optional<QRectF> selectionRect(const QRectF& row);
// The drag image of an outline view for a count of rows (two or more): "drag1" to 99, "drag2" to 999,
// "drag3" to 9,999, "drag4" beyond; and where the count is drawn on it.
std::string dragImageName(int rows);
QPointF dragCountPosition(int rows);

}  // namespace GradientDrawing

// A table whose selected row is painted with an image (blue while it has the focus, grey otherwise).
class GradientSelectionTableView : public QTableView {
 public:
  explicit GradientSelectionTableView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// An outline view painted the same way; expanding an item never expands its children.
class GradientSelectionOutlineView : public QTreeView {
 public:
  explicit GradientSelectionOutlineView(QWidget* parent = nullptr);
  // `expandItem:expandChildren:`: the item alone, whatever the flag says.
  void expandItem(const QModelIndex& index, bool expandChildren);
  // The drag image for that many rows, the count drawn on it.
  QImage dragImage(int rows) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The light background of a window: a rounded rectangle (radius 7) in (0.97, 0.99, 0.99). The monitor's
// build swallows mouse presses and releases; the application's takes the focus instead.
class WinBGView : public QWidget {
 public:
  enum class Program { monitor, application };
  explicit WinBGView(Program program, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Program program_;
};

}  // namespace velmor::widgets
