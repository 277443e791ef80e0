#include "app/shell/PrefsViewWindow.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmor::app {

PrefsViewWindow::PrefsViewWindow(QWidget* view, const QString& title, QWidget* parent)
    : QDialog(parent), view_(view), home_(view ? view->parentWidget() : nullptr) {
  setWindowTitle(title);
  setObjectName(QStringLiteral("PrefsViewWindow"));
  auto* column = new QVBoxLayout(this);
  if (home_) {
    homeLayout_ = qobject_cast<QBoxLayout*>(home_->layout());
    if (homeLayout_) homeIndex_ = homeLayout_->indexOf(view);
  }
  if (view_) {
    column->addWidget(view_, 1);
    view_->show();
  }
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* save = buttons->addButton(tr("&Save"), QDialogButtonBox::AcceptRole);
  buttons->addButton(tr("&Close"), QDialogButtonBox::RejectRole);
  save->setDefault(true);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

PrefsViewWindow::~PrefsViewWindow() {
  if (!view_ || !home_) return;
  if (homeLayout_)
    homeLayout_->insertWidget(homeIndex_ < 0 ? homeLayout_->count() : homeIndex_, view_);
  else
    view_->setParent(home_);
  view_->show();
}

void PrefsViewWindow::run(const std::function<void()>& save, const std::function<void()>& drop) {
  if (exec() == QDialog::Accepted) {
    if (save) save();
  } else if (drop) {
    drop();
  }
}

}  // namespace velmor::app
