#include "app/login/AccountPanelView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/login/LoginColors.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::app {

AccountPanelView::AccountPanelView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AccountPanelView"));
  setFixedWidth(kWidth);
  name_ = new QLabel(this);
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  name_->setAlignment(Qt::AlignCenter);
  settings_ = linkButton("Account Settings", &Actions::accountSettings);
  auto* report = linkButton("Send Error Report", &Actions::sendErrorReport);
  auto* proxy = linkButton("Proxy Settings", &Actions::proxySettings);
  auto* help = linkButton("Online Help", &Actions::onlineHelp);
  bandwidth_ = linkButton("Bandwidth Test", nullptr);
  upload_ = linkButton("Upload", &Actions::upload, Qt::AlignRight);
  download_ = linkButton("Download", &Actions::download, Qt::AlignRight);
  upload_->hide();
  download_->hide();
  connect(bandwidth_, &QPushButton::clicked, this, [this] { toggleBandwithTestButton(); });
  differentUser_ = linkButton("Login as a different user", &Actions::differentUser);
  logOut_ = new QPushButton(this);
  logOut_->setObjectName(QStringLiteral("logOutButton"));
  widgets::DKUtility::setButton(logOut_, DKLocalizedString("Log out"), Qt::white, "Helvetica", 13,
                                Qt::AlignCenter, 30);
  // The focused button shows it: a frame round the log-out, the links underlined.
  logOut_->setStyleSheet(
      QStringLiteral("QPushButton { %1 background-color: %2; border: 2px solid %2; border-radius: 4px; "
                     "padding: 4px; } QPushButton:focus { border-color: %3; }")
          .arg(logOut_->styleSheet(), widgets::DKUtility::backgroundColorForButtons().name(),
               loginLinkColor().darker(200).name()));
  connect(logOut_, &QPushButton::clicked, this, [this] {
    if (actions_.logOut) actions_.logOut();
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 12);
  layout->setSpacing(4);
  layout->addWidget(name_);
  for (QWidget* item : {static_cast<QWidget*>(settings_), static_cast<QWidget*>(report),
                        static_cast<QWidget*>(proxy), static_cast<QWidget*>(help)})
    layout->addWidget(item, 0, Qt::AlignLeft);
  // The panel is too narrow for the three on one line: the speed buttons go right-aligned below.
  layout->addWidget(bandwidth_, 0, Qt::AlignLeft);
  auto* speedRow = new QHBoxLayout;
  speedRow->addStretch();
  speedRow->addWidget(upload_);
  speedRow->addWidget(download_);
  layout->addLayout(speedRow);
  layout->addSpacing(6);
  layout->addWidget(logOut_);
  layout->addWidget(differentUser_, 0, Qt::AlignCenter);
  // Tab follows the panel from top to bottom.
  QWidget* previous = settings_;
  for (QWidget* next : {static_cast<QWidget*>(report), static_cast<QWidget*>(proxy), static_cast<QWidget*>(help),
                        static_cast<QWidget*>(bandwidth_), static_cast<QWidget*>(upload_),
                        static_cast<QWidget*>(download_), static_cast<QWidget*>(logOut_),
                        static_cast<QWidget*>(differentUser_)}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void AccountPanelView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (actions_.escape) actions_.escape();
    return;
  }
  // Return presses the focused button as Space does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()); button && isAncestorOf(button)) {
      button->animateClick();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

QPushButton* AccountPanelView::linkButton(const char* title, const std::function<void()> Actions::*action,
                                          Qt::Alignment alignment) {
  auto* button = new QPushButton(this);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  widgets::DKUtility::setButton(button, DKLocalizedString(title), loginLinkColor(), "Helvetica", 13, alignment,
                                30);
  button->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; } QPushButton:focus { text-decoration: underline; }")
                            .arg(button->styleSheet()));
  if (action)
    connect(button, &QPushButton::clicked, this, [this, action] {
      if (actions_.*action) (actions_.*action)();
    });
  return button;
}

void AccountPanelView::setBandwidthTestShown(bool shown) {
  bandwidth_->setVisible(shown);
  if (!shown) {
    upload_->hide();
    download_->hide();
  }
}

void AccountPanelView::toggleBandwithTestButton() {
  const bool show = upload_->isHidden();
  upload_->setVisible(show);
  upload_->setEnabled(show);
  download_->setVisible(show);
  download_->setEnabled(show);
}

}  // namespace velmor::app
