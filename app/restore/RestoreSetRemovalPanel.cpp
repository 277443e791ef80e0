/*
 * Lays out the removal question and turns its answer into a bool. The constructor wires Remove to
 * accept and Cancel to reject, and ask runs the dialog and compares its result.
 */
#include "app/restore/RestoreSetRemovalPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmor::app {

RestoreSetRemovalPanel::RestoreSetRemovalPanel(const std::string& paths, QWidget* parent)
    : QDialog(parent),
      text_(new QPlainTextEdit(this)),
      remove_(new QPushButton(tr("Remove"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
  setWindowTitle(tr("Remove from restore set"));
  setModal(true);
  setFixedSize(kWidth, kHeight);
  setStyleSheet("QDialog { background-color: rgb(247, 252, 252); }");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Set as plain text, so markup characters in a path are shown as they are.
  text_->setPlainText(QString::fromStdString(paths));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(remove_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("The following item(s) will be removed from the restore set:"), this));
  layout->addWidget(text_, 1);
  layout->addLayout(buttons);
  remove_->setDefault(true);
  connect(remove_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

bool RestoreSetRemovalPanel::ask(const std::string& paths, QWidget* parent) {
  // The panel lives on the stack: exec blocks until it is closed, and its child widgets go with
  // it. Closing it with Escape counts as a rejection and gives false.
  RestoreSetRemovalPanel panel(paths, parent);
  return panel.exec() == QDialog::Accepted;
}

}  // namespace velmor::app
