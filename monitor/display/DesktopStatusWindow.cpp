#include "monitor/display/DesktopStatusWindow.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/widgets/BundleImage.h"

namespace velmor::monitor {
namespace status_window_detail {

QFrame* box(const char* colour) {
  auto* frame = new QFrame;
  frame->setObjectName("box");
  frame->setStyleSheet(QString("QFrame#box { background: %1; border-radius: 6px; }").arg(colour));
  return frame;
}

}  // namespace status_window_detail

using namespace status_window_detail;

DesktopStatusWindow::DesktopStatusWindow(Actions actions) : actions_(std::move(actions)) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("Account Status"));
  setStyleSheet("DesktopStatusWindow { background: rgb(247, 252, 252); }");
  setAttribute(Qt::WA_StyledBackground);
  setWindowOpacity(0.98);

  user_ = new QLabel;
  QFont bold = user_->font();
  bold.setBold(true);
  user_->setFont(bold);
  quota_ = new QLabel;
  bar_ = new QProgressBar;
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(10);
  fetch_ = new QPushButton;
  fetch_->setFlat(true);
  fetch_->setStyleSheet("text-decoration: underline; color: rgb(20, 90, 180); text-align: left;");
  fetch_->setText(QString::fromStdString(DKLocalizedString("Click here to calculate quota")));
  connect(fetch_, &QPushButton::clicked, this, [this] {
    if (actions_.fetchQuota) actions_.fetchQuota(user_->text().toStdString());
  });
  auto* close = new QPushButton(QStringLiteral("×"));
  close->setFlat(true);
  close->setFixedSize(22, 22);
  connect(close, &QPushButton::clicked, this, &QWidget::hide);

  upgrade_ = box("rgb(253, 236, 236)");
  quotaPercent_ = new QLabel;
  quotaPercent_->setWordWrap(true);
  moreSpace_ = new QLabel;
  // The title in bold white on the button's own colour; its tooltip the whole title.
  auto* upgradeButton = upgradeButton_ = new QPushButton(QString::fromStdString(DKLocalizedString("Upgrade Now")));
  upgradeButton->setToolTip(upgradeButton->text());
  upgradeButton->setStyleSheet(
      "QPushButton { font-weight: bold; font-size: 15px; color: white; background: rgb(222, 88, 52);"
      " border: none; border-radius: 6px; padding: 6px 16px; }");
  connect(upgradeButton, &QPushButton::clicked, this, [this] {
    if (actions_.upgradeAccount) actions_.upgradeAccount(user_->text().toStdString());
  });
  auto* upgradeLayout = new QVBoxLayout(upgrade_);
  upgradeLayout->addWidget(quotaPercent_);
  upgradeLayout->addWidget(moreSpace_);
  upgradeLayout->addWidget(upgradeButton, 0, Qt::AlignRight);

  nextJobBox_ = box("rgb(199, 222, 237)");
  nextJob_ = new QLabel;
  nextJob_->setWordWrap(true);
  cancel_ = new QLabel;
  cancel_->setTextFormat(Qt::RichText);
  cancel_->setOpenExternalLinks(false);
  connect(cancel_, &QLabel::linkActivated, this, [this](const QString& link) {
    if (actions_.openUrl) actions_.openUrl(link.toStdString());
  });
  auto* nextLayout = new QVBoxLayout(nextJobBox_);
  nextLayout->setContentsMargins(10, 10, 10, 5);
  nextLayout->addWidget(nextJob_);
  nextLayout->addWidget(cancel_);

  status_ = box("rgb(199, 222, 237)");
  statusTitle_ = new QLabel;
  statusTitle_->setFont(bold);
  resultLine_ = new QLabel;
  resultLine_->setWordWrap(true);
  auto* statusLayout = new QGridLayout(status_);
  statusLayout->addWidget(statusTitle_, 0, 0, 1, 2);
  statusLayout->addWidget(resultLine_, 1, 0, 1, 2);
  for (int row = 0; row < 4; ++row) {
    countLabels_[row] = new QLabel;
    countNumbers_[row] = new QLabel;
    statusLayout->addWidget(countLabels_[row], row + 2, 0);
    statusLayout->addWidget(countNumbers_[row], row + 2, 1, Qt::AlignRight);
  }
  auto* viewLog = new QPushButton(QString::fromStdString(DKLocalizedString("View Log")));
  viewLog->setObjectName(QStringLiteral("viewLogButton"));
  viewLog->setShortcut(QKeySequence(QStringLiteral("Alt+L")));
  connect(viewLog, &QPushButton::clicked, this, [this] {
    if (actions_.openLogs) actions_.openLogs();
  });
  statusLayout->addWidget(viewLog, 6, 1, Qt::AlignRight);

  sync_ = box("rgb(205, 232, 223)");
  syncLabel_ = new QLabel;
  syncLabel_->setWordWrap(true);
  (new QVBoxLayout(sync_))->addWidget(syncLabel_);

  auto* head = new QGridLayout;
  head->addWidget(user_, 0, 0);
  head->addWidget(close, 0, 1, Qt::AlignRight | Qt::AlignTop);
  head->addWidget(quota_, 1, 0, 1, 2);
  head->addWidget(fetch_, 1, 0, 1, 2, Qt::AlignLeft);
  head->addWidget(bar_, 2, 0, 1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(9);
  layout->addLayout(head);
  layout->addWidget(upgrade_);
  layout->addWidget(nextJobBox_);
  layout->addWidget(status_);
  layout->addWidget(sync_);
  // The window keeps its height to its boxes and its width of 340 whatever the texts' lengths.
  const QMargins margins = layout->contentsMargins();
  layout->addSpacerItem(new QSpacerItem(340 - margins.left() - margins.right(), 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void DesktopStatusWindow::display(const StatusWindowPlan& plan) {
  if (!plan.shown) return;
  hide();
  user_->setText(QString::fromStdString(plan.userName));
  const bool calculate = plan.quotaForm == StatusWindowPlan::QuotaForm::kCalculateButton;
  fetch_->setVisible(calculate);
  quota_->setVisible(!calculate);
  quota_->setText(QString::fromStdString(plan.quotaText));
  bar_->setVisible(plan.quotaForm == StatusWindowPlan::QuotaForm::kBar);
  bar_->setValue(std::clamp(plan.percentage, 0, 100));
  upgrade_->setVisible(plan.upgradeShown);
  quotaPercent_->setText(QString::fromStdString(plan.quotaPercentText));
  moreSpace_->setText(QString::fromStdString(plan.moreSpaceText));
  nextJob_->setText(QString::fromStdString(plan.nextJobLine));
  nextJob_->setMinimumHeight(plan.nextJobLines * StatusWindowPlan::kLineHeight);
  if (plan.reactivation) {
    cancel_->setText(QString("<a href=\"%1\">%2</a>")
                         .arg(QString::fromStdString(plan.reactivation->second).toHtmlEscaped(),
                              QString::fromStdString(plan.reactivation->first).toHtmlEscaped()));
    cancel_->show();
  } else {
    cancel_->clear();
    cancel_->hide();
  }
  status_->setVisible(plan.jobResultShown);
  statusTitle_->setText(QString::fromStdString(plan.statusTitle));
  resultLine_->setText(QString::fromStdString(plan.resultLine));
  resultLine_->setVisible(!plan.resultLine.empty());
  for (int row = 0; row < 4; ++row) {
    countLabels_[row]->setText(QString::fromStdString(plan.counts[row].label));
    countNumbers_[row]->setText(QString::fromStdString(plan.counts[row].value));
    countLabels_[row]->setVisible(plan.counts[row].shown);
    countNumbers_[row]->setVisible(plan.counts[row].shown);
  }
  sync_->setVisible(plan.syncStatus.has_value());
  if (plan.syncStatus) syncLabel_->setText(QString::fromStdString(*plan.syncStatus));
  adjustSize();
  setWindowPositiontoTopRightCorner();
  show();
  raise();
}

void DesktopStatusWindow::quotaCalculated(const std::string& quotaText, std::optional<int> percentage) {
  fetch_->hide();
  quota_->setText(QString::fromStdString(quotaText));
  quota_->show();
  bar_->setVisible(percentage.has_value());
  if (percentage) bar_->setValue(std::clamp(*percentage, 0, 100));
}

void DesktopStatusWindow::quotaCalculationFailed() {
  quota_->hide();
  bar_->hide();
  fetch_->show();
}

void DesktopStatusWindow::setWindowPositiontoTopRightCorner() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect visible = screen->availableGeometry();
  move(visible.x() + visible.width() - frameGeometry().width(), visible.y());
}

void DesktopStatusWindow::resetUpgradeButtonChangesForNonBusinessUser() {
  const QString plain = widgets::bundleImagePath("upgrade");
  const QString pressed = widgets::bundleImagePath("upgrade_slct");
  QString style = QStringLiteral("QPushButton { font-weight: bold; font-size: 15px; color: white; border: none;");
  if (!plain.isEmpty()) style += QStringLiteral(" border-image: url(%1);").arg(plain);
  style += QStringLiteral(" }");
  if (!pressed.isEmpty()) style += QStringLiteral(" QPushButton:pressed { border-image: url(%1); }").arg(pressed);
  upgradeButton_->setStyleSheet(style);
  upgradeButton_->setFixedSize(153, 48);
}

}  // namespace velmor::monitor
