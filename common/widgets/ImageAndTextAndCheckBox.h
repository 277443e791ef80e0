// The cell of the checkbox columns (the local tree, the Restore and trash trees, search results): the check
// box, the icon and the name in one cell, drawn 5 px in from the cell's left edge. A click toggles the
// check box only when it lands at most 21 px right of the cell's left edge (the box and its margin);
// further right it is an ordinary click that selects the row. The toggle goes through the model's
// Qt::CheckStateRole, so the model's own rule (a tree's push-down to its children) decides the result.
// GUI thread only.
#pragma once

#include <QStyledItemDelegate>

namespace velmor::widgets {

class ImageAndTextAndCheckBox : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // How far right of the cell's left edge a click still reaches the check box.
  static constexpr int kCheckBoxHitWidth = 5 + 16;
  // The drawing starts this far right of the cell's left edge.
  static constexpr int kLeftInset = 5;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace velmor::widgets
