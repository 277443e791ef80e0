/*
 * Paints a table cell as a bar whose length is the model's display value, taken as a percentage of
 * the cell's width.
 */
#include "common/widgets/ProgressIndicatorCell.h"

#include <QPainter>
#include <algorithm>

namespace velmor::widgets {

void ProgressIndicatorCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  painter->save();
  painter->fillRect(option.rect, Qt::white);
  // Data that does not convert to a number counts as 0 and leaves the cell white.
  const double value = std::clamp(index.data(Qt::DisplayRole).toDouble(), 0.0, 100.0);
  const int width = static_cast<int>(value * option.rect.width() / 100.0);
  painter->fillRect(QRect(option.rect.left(), option.rect.top(), width, option.rect.height()), barColor());
  painter->restore();
}

}  // namespace velmor::widgets
