/*
 * Draws a checkable cell shifted to the right and decides which clicks toggle its box. Drawing and
 * size use the same inset, while editorEvent measures from the unshifted cell.
 */
#include "common/widgets/ImageAndTextAndCheckBox.h"

#include <QMouseEvent>

namespace velmor::widgets {

void ImageAndTextAndCheckBox::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QStyleOptionViewItem moved(option);
  // Only the left edge moves, so the content loses 5 px of width; sizeHint adds them back.
  moved.rect.adjust(kLeftInset, 0, 0, 0);
  QStyledItemDelegate::paint(painter, moved, index);
}

QSize ImageAndTextAndCheckBox::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return QStyledItemDelegate::sizeHint(option, index) + QSize(kLeftInset, 0);
}

bool ImageAndTextAndCheckBox::editorEvent(QEvent* event, QAbstractItemModel* model,
                                          const QStyleOptionViewItem& option, const QModelIndex& index) {
  const QEvent::Type type = event->type();
  const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                     type == QEvent::MouseButtonDblClick;
  // Other events, such as the space key, keep the standard handling.
  if (!mouse) return QStyledItemDelegate::editorEvent(event, model, option, index);
  if (!model || !(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled)) return false;
  const auto* click = static_cast<const QMouseEvent*>(event);
  if (click->button() != Qt::LeftButton) return false;
  const int fromLeft = static_cast<int>(click->position().x()) - option.rect.left();
  // Both ends count: in a cell starting at x 100, clicks from 100 to 121 reach the box and 122
  // does not.
  if (fromLeft < 0 || fromLeft > kCheckBoxHitWidth) return false;  // an ordinary click on the row
  // Press and double click on the box are taken, so the row is neither opened nor toggled twice; the
  // release toggles.
  if (type != QEvent::MouseButtonRelease) return true;
  const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
  // A partially checked box becomes checked, since only Checked leads to Unchecked. The model's
  // answer is returned, so a refused change gives false.
  return model->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

}  // namespace velmor::widgets
