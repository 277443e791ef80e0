/*
 * Refuses forbidden text during editing: the delegate puts a validator on Qt's line editor, and
 * the validator has TrustedDeviceCheck judge the whole text.
 */
#include "app/restore/RenameCellDelegate.h"

#include <QLineEdit>

#include "app/restore/TrustedDeviceCheck.h"

namespace velmor::app {

QValidator::State RenameTextValidator::validate(QString& text, int& /*position*/) const {
  return TrustedDeviceCheck::isAllowedRenameText(text.toStdString()) ? Acceptable : Invalid;
}

QWidget* RenameCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  // The line edit, as parent, deletes the validator; an editor of another kind gets none.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setValidator(new RenameTextValidator(line));
  return editor;
}

}  // namespace velmor::app
