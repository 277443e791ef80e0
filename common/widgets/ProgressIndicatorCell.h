// The cell of table columns that show a percentage (0 to 100) as a green bar from the left edge on white.
// GUI thread only.
#pragma once

#include <QStyledItemDelegate>

namespace velmor::widgets {

class ProgressIndicatorCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static QColor barColor() { return QColor::fromRgbF(0.69f, 0.81f, 0.36f); }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velmor::widgets
