/*
 * Builds the promotion widgets once and refills them for each notice.
 * displayDesktopNotificationWithData stores the notice's link in url_, a click on the button reads
 * it through openNotificationURL and passes it to the callback given at construction, and
 * hideForStatusWindow empties it again. While the link is empty the action does nothing.
 */
#include "monitor/display/PromotionWindow.h"

#include <QGridLayout>
#include <QPalette>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"

namespace velmor::monitor {

PromotionWindow::PromotionWindow(std::function<void(const std::string& url)> openUrl) : openUrl_(std::move(openUrl)) {
  setWindowFlag(Qt::WindowStaysOnTopHint);
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor::fromRgbF(0.9922f, 0.9255f, 0.9255f, 1.0f));
  setPalette(background);
  setAutoFillBackground(true);
  setWindowOpacity(0.98);
  user_ = new QLabel;
  quota_ = new QLabel;
  level_ = new QProgressBar;
  level_->setRange(0, 100);
  level_->setTextVisible(false);
  title_ = new QLabel;
  QFont bold = title_->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  title_->setFont(bold);
  desc_ = new QLabel;
  desc_->setWordWrap(true);
  left_ = new QLabel;
  left_->setFixedSize(120, 182);
  button_ = new QPushButton;
  // Connected once for the window's life: the link is read at the click, so a new notice needs no
  // new connection.
  connect(button_, &QPushButton::clicked, this, [this] { openNotificationURL(); });
  auto* layout = new QGridLayout(this);
  layout->addWidget(left_, 0, 0, 5, 1, Qt::AlignTop);
  layout->addWidget(user_, 0, 1);
  layout->addWidget(quota_, 1, 1);
  layout->addWidget(level_, 2, 1);
  layout->addWidget(title_, 3, 1);
  layout->addWidget(desc_, 4, 1);
  layout->addWidget(button_, 5, 0, 1, 2, Qt::AlignCenter);
  setFixedWidth(460);
}

std::string PromotionWindow::buttonTitle(const std::string& title) {
  // Characters, not bytes: a translated title is cut between two letters, never inside one.
  const QString text = QString::fromStdString(title);
  // Sixteen plain letters become fifteen plus the dots, while fifteen stay whole; "Upgrade Now",
  // with eleven, passes unchanged.
  return text.size() >= 16 ? (text.left(15) + QStringLiteral("...")).toStdString() : title;
}

void PromotionWindow::displayDesktopNotificationWithData(const Account& account, const NoticePoll::Notice& notice) {
  quota_->setText(QString::fromStdString(
      platform::format(DKLocalizedString("%@ of %@ used"), account.usedQuota, account.totalQuota)));
  // QProgressBar ignores a value outside its range, so 130 percent is held to 100 and fills the
  // bar instead of leaving the earlier level.
  level_->setValue(std::clamp(account.percentage, 0, 100));
  user_->setText(QString::fromStdString(account.userName));
  if (!notice.title.empty()) title_->setText(QString::fromStdString(notice.title));
  if (!notice.desc.empty()) desc_->setText(QString::fromStdString(notice.desc));
  if (!notice.leftImage.isNull()) left_->setPixmap(QPixmap::fromImage(notice.leftImage));
  if (!notice.buttonImage.isNull()) {
    button_->setIcon(QPixmap::fromImage(notice.buttonImage));
    button_->setIconSize(notice.buttonImage.size());
    button_->setFlat(true);
  } else {
    const std::string title = DKLocalizedString("Upgrade Now");
    button_->setText(QString::fromStdString(buttonTitle(title)));
    // The tooltip carries the whole title, since the button itself may show it cut.
    button_->setToolTip(QString::fromStdString(title));
  }
  url_ = notice.buttonLink;
  button_->setEnabled(!url_.empty());
  show();
  raise();
}

void PromotionWindow::openNotificationURL() {
  // Calling an empty std::function throws, so the callback is checked as well as the link.
  if (!url_.empty() && openUrl_) openUrl_(url_);
}

void PromotionWindow::hideForStatusWindow() {
  hide();
  url_.clear();
}

}  // namespace velmor::monitor
