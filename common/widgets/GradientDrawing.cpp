/*
 * Paints rounded shapes, gradient fills, selected rows and a window background. Both item views
 * follow one path: the constructor turns off the cells' own highlight, and paintEvent collects the
 * selected rows' rectangles, has paintSelection fill them, and only then lets the base class draw
 * the cells over them.
 */
#include "common/widgets/GradientDrawing.h"

#include <algorithm>

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>

namespace velmor::widgets {
namespace GradientDrawing {

double cornerRadius(const QRectF& rect, double r) {
  if (r <= 0) return 0;
  // Half the shorter side is the limit: a 100 by 10 rectangle with r 7 gets 5.
  return std::min(r, std::min(rect.width(), rect.height()) / 2);
}

void appendRoundedRect(QPainterPath& path, const QRectF& rect, double r) {
  if (rect.isEmpty()) return;
  const double radius = cornerRadius(rect, r);
  if (radius <= 0) {
    path.addRect(rect);
    return;
  }
  path.addRoundedRect(rect, radius, radius);
}

QPainterPath roundedRect(const QRectF& rect, double r) {
  QPainterPath path;
  appendRoundedRect(path, rect, r);
  return path;
}

QColor shadingColor(double t) {
  t = std::clamp(t, 0.0, 1.0);
  // Linear in each channel: t 0.5 gives red 0.545, green 0.605 and blue 0.68.
  auto mix = [t](double from, double to) { return (1 - t) * from + t * to; };
  return QColor::fromRgbF(static_cast<float>(mix(0.75, 0.34)), static_cast<float>(mix(0.80, 0.41)),
                          static_cast<float>(mix(0.85, 0.51)), 1.0f);
}

void linearGradientFill(QPainter& painter, const QRectF& rect, bool horizontal) {
  // The vertical shading starts at the rectangle's own top, the other at x 0 of the painter: with
  // x 50 and width 50, the left edge already has the colour of t 0.5.
  QLinearGradient gradient = horizontal ? QLinearGradient(0, rect.y(), 0, rect.y() + rect.height())
                                        : QLinearGradient(0, 0, rect.x() + rect.width(), 0);
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) gradient.setColorAt(t, shadingColor(t));
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect, gradient);
  // The painter is not saved and restored, so the pen width and antialiasing stay in force for the
  // caller's later drawing; the pen's colour and style are kept.
  QPen pen = painter.pen();
  pen.setWidthF(3.0);
  painter.setPen(pen);
}

std::optional<QRectF> selectionRect(const QRectF& row) {
  QRectF out = row;
  // The top stays put, so the gap is at the bottom: a row 20 high is painted 18 high, and one of 2
  // or less not at all.
  out.setHeight(std::max(0.0, row.height() - 2));
  if (out.width() <= 0 || out.height() <= 0) return std::nullopt;
  return out;
}

std::string dragImageName(int rows) {
  if (rows < 100) return "drag1";
  if (rows < 1000) return "drag2";
  if (rows < 10000) return "drag3";
  return "drag4";
}

// Two-digit counts start 3 further left: 42 is drawn at x 7, but 7 and 100 at x 10.
QPointF dragCountPosition(int rows) { return rows >= 10 && rows < 100 ? QPointF(7, 7) : QPointF(10, 7); }

}  // namespace GradientDrawing

namespace {

// The selection as an image: the blue highlight with the focus, the grey one without.
void paintSelection(QAbstractItemView& view, const std::vector<QRect>& rows) {
  // This painter ends with the function. It must, because the base class opens its own on the same
  // viewport right afterwards, and a device takes one painter at a time.
  QPainter painter(view.viewport());
  const QColor top = view.hasFocus() ? QColor(88, 150, 225) : QColor(205, 210, 215);
  const QColor bottom = view.hasFocus() ? QColor(40, 100, 190) : QColor(170, 176, 182);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const auto rect = GradientDrawing::selectionRect(QRectF(*it));
    if (!rect) continue;
    QLinearGradient gradient(rect->topLeft(), rect->bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(*rect, gradient);
  }
}

}  // namespace

GradientSelectionTableView::GradientSelectionTableView(QWidget* parent) : QTableView(parent) {
  // Cells draw no selection colour of their own.
  QPalette palette = this->palette();
  // An opaque highlight would cover the gradient, which is already painted when the cells are
  // drawn.
  palette.setColor(QPalette::Highlight, Qt::transparent);
  setPalette(palette);
}

void GradientSelectionTableView::paintEvent(QPaintEvent* event) {
  std::vector<QRect> rows;
  if (selectionModel())
    for (const QModelIndex& index : selectionModel()->selectedRows())
      rows.push_back(QRect(0, rowViewportPosition(index.row()), viewport()->width(), rowHeight(index.row())));
  // Has to come before the base call, or the gradient would hide the cells' text.
  paintSelection(*this, rows);
  QTableView::paintEvent(event);
}

GradientSelectionOutlineView::GradientSelectionOutlineView(QWidget* parent) : QTreeView(parent) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Highlight, Qt::transparent);
  setPalette(palette);
}

void GradientSelectionOutlineView::expandItem(const QModelIndex& index, bool) {
  expand(index);
  viewport()->update();
}

QImage GradientSelectionOutlineView::dragImage(int rows) const {
  QImage image(48, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(GradientDrawing::dragImageName(rows) == "drag1" ? QColor(200, 40, 40) : QColor(170, 30, 30));
  QPainter painter(&image);
  QFont font = painter.font();
  font.setPointSizeF(10);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // drawText takes the baseline, not the top, so 10 is added: the count 42 goes from (7, 7) to (7,
  // 17), inside the 24 high image.
  painter.drawText(GradientDrawing::dragCountPosition(rows) + QPointF(0, 10), QString::number(rows));
  return image;
}

void GradientSelectionOutlineView::paintEvent(QPaintEvent* event) {
  std::vector<QRect> rows;
  if (selectionModel())
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
      // A selected row under a collapsed parent has an empty rectangle; its height of 0 makes
      // selectionRect return nullopt, so nothing is painted for it.
      const QRect cell = visualRect(index);
      rows.push_back(QRect(0, cell.y(), viewport()->width(), cell.height()));
    }
  paintSelection(*this, rows);
  QTreeView::paintEvent(event);
}

WinBGView::WinBGView(Program program, QWidget* parent) : QWidget(parent), program_(program) {
  // The corners outside the rounded rectangle are left unpainted, so Qt must still draw what lies
  // behind them.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  if (program_ == Program::application) setFocusPolicy(Qt::StrongFocus);
}

void WinBGView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

void WinBGView::mousePressEvent(QMouseEvent* event) {
  // Accepting the press keeps it from travelling on to the parent widget.
  if (program_ == Program::monitor) {
    event->accept();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

void WinBGView::mouseReleaseEvent(QMouseEvent* event) {
  if (program_ == Program::monitor) {
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace velmor::widgets
