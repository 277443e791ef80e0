#include "monitor/scheduler/InProgressMessageWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::monitor {

InProgressMessageWindow::InProgressMessageWindow() : window_(std::make_unique<QWidget>()) {
  window_->setObjectName(QStringLiteral("mBackupInProgressAlertMessageSchedulerWindow"));
  window_->setWindowTitle(QStringLiteral("Backup in progress"));
  auto* layout = new QVBoxLayout(window_.get());
  message_ = new QLabel(window_.get());
  message_->setWordWrap(true);
  message_->setMinimumWidth(320);
  layout->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ok_ = new QPushButton(QStringLiteral("OK"), window_.get());
  ok_->setDefault(true);
  buttons->addWidget(ok_);
  layout->addLayout(buttons);
  QObject::connect(ok_, &QPushButton::clicked, window_.get(), [this] { onInProgressAlertOk(); });
}

InProgressMessageWindow::~InProgressMessageWindow() = default;

void InProgressMessageWindow::show(const std::string& message) {
  message_->setText(QString::fromStdString(message));
  window_->adjustSize();
  widgets::DKUtility::centreOnScreen(*window_);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void InProgressMessageWindow::onInProgressAlertOk() {
  window_->hide();
  window_->close();
}

void InProgressMessageWindow::setTitle(const std::string& title) {
  if (!title.empty()) window_->setWindowTitle(QString::fromStdString(title));
}

bool InProgressMessageWindow::isVisible() const { return window_->isVisible(); }

}  // namespace velmor::monitor
