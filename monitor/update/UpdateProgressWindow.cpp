#include "monitor/update/UpdateProgressWindow.h"

#include <QGridLayout>
#include <QPalette>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/widgets/BundleImage.h"
#include "monitor/update/UpdateDownload.h"

namespace velmor::monitor {

UpdateProgressWindow::UpdateProgressWindow(const std::string& title, std::function<void()> cancel) {
  setWindowTitle(QString::fromStdString(title));
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  setPalette(background);
  setAutoFillBackground(true);
  auto* icon = new QLabel;
  if (const QPixmap image = widgets::bundleImage("ApplicationIcon"); !image.isNull())
    icon->setPixmap(image.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  status_ = new QLabel;
  amount_ = new QLabel;
  bar_ = new QProgressBar;
  bar_->setTextVisible(false);
  cancel_ = new QPushButton(QString::fromStdString(DKLocalizedString("Cancel")));
  connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
    if (cancel) cancel();
  });
  auto* layout = new QGridLayout(this);
  layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  layout->addWidget(status_, 0, 1);
  layout->addWidget(bar_, 1, 1);
  layout->addWidget(amount_, 2, 1);
  layout->addWidget(cancel_, 3, 1, Qt::AlignRight);
  setFixedWidth(420);
}

void UpdateProgressWindow::begin() {
  bar_->setRange(0, 100);
  bar_->setValue(0);
  status_->setText(QString::fromStdString(DKLocalizedString("Downloading...")));
  amount_->clear();
  show();
  raise();
  activateWindow();
}

void UpdateProgressWindow::setProgress(double received, double total) {
  if (total <= 0) {
    bar_->setRange(0, 0);
  } else {
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::min(1.0, received / total) * 1000));
  }
  amount_->setText(QString::fromStdString(UpdateDownload::amountText(received, total)));
}

}  // namespace velmor::monitor
