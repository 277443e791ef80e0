// The Restore tab's name cell while a name is edited: text a new name may not hold (a character of
// / \ : * < > |, a control character or DEL) is not taken, so the cell keeps what it had. Only from the GUI
// thread.
#pragma once

#include <QStyledItemDelegate>
#include <QValidator>

namespace velmor::app {

class RenameTextValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& text, int& position) const override;
};

class RenameCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velmor::app
