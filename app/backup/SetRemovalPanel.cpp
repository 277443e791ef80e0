/*
 * Builds the dialog on the stack, runs it modally and turns its result into a yes or no.
 */
#include "app/backup/SetRemovalPanel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmor::app {

bool confirmSetRemoval(QWidget* parent, const QString& title, const QString& intro, const std::string& paths) {
  QDialog panel(parent ? parent->window() : nullptr);
  panel.setWindowTitle(title);
  // The layout and widgets are made with new but belong to the panel, which deletes them when the
  // function returns.
  auto* layout = new QVBoxLayout(&panel);
  layout->addWidget(new QLabel(intro, &panel));
  auto* list = new QPlainTextEdit(QString::fromStdString(paths), &panel);
  list->setReadOnly(true);
  list->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(&panel);
  QPushButton* remove = buttons->addButton(QObject::tr("&Remove"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  // Enter presses Remove while no other button has the focus.
  remove->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &panel, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &panel, &QDialog::reject);
  layout->addWidget(buttons);
  panel.resize(520, 260);
  // Blocks until the panel closes; Cancel, Escape and closing the window all give false.
  return panel.exec() == QDialog::Accepted;
}

}  // namespace velmor::app
