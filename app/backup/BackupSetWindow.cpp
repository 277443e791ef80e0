/*
 * Builds the dialog around the file tree and hands its buttons to the owner's callbacks, so
 * nothing is saved or discarded here. A close by the owner and one by the person take different
 * ways through reject(), told apart by closing_.
 */
#include "app/backup/BackupSetWindow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmor::app {

BackupSetWindow::BackupSetWindow(FileSystemTreeController& tree, const QString& title, QWidget* parent)
    : QDialog(parent), model_(tree) {
  setWindowTitle(title);
  setModal(true);
  view_ = new FileSystemTreeView(model_, this);
  pleaseWait_ = new QLabel(this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  save_ = new QPushButton(QStringLiteral("Save"), this);
  save_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pleaseWait_, 1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);
  resize(640, 460);
  connect(save_, &QPushButton::clicked, this, [this] {
    if (actions_.save) actions_.save();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (actions_.cancel) actions_.cancel();
  });
}

void BackupSetWindow::runModal() {
  closing_ = false;
  exec();
}

void BackupSetWindow::close() {
  // Set before done(), so that a reject() arriving while the dialog closes goes straight to
  // QDialog and does not call the owner's callback.
  closing_ = true;
  done(QDialog::Rejected);
}

// The close button and Escape come here; the owner decides what closing means.
void BackupSetWindow::reject() {
  if (closing_) return QDialog::reject();
  if (actions_.closeButton) {
    actions_.closeButton();
  } else {
    close();
  }
  // A callback that leaves the window open does not keep it open: it is closed here, and runModal
  // can return.
  if (isVisible()) close();
}

}  // namespace velmor::app
