/*
 * Builds the form on which a new account's key type and private key are chosen, and keeps the two
 * key fields enabled only while "Private" is selected. Clicks on the configure and close buttons
 * go to callbacks set from outside, and the owner reads the choice and the texts back through the
 * accessors. The warning and error labels come from KeyEntryView, so both key forms look alike.
 */
#include "app/login/KeyConfigurationView.h"

#include <QVBoxLayout>

#include "app/login/KeyEntryView.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::app {

KeyConfigurationView::KeyConfigurationView(const QString& applicationName, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("KeyConfigurationView"));
  setFixedWidth(300);
  // The name replaces "%@" after the translation, so a translated sentence can put it in another
  // place.
  auto* info = new QLabel(
      QString::fromStdString(DKLocalizedString("%@ will set an encryption key to encrypt all your data"))
          .replace(QStringLiteral("%@"), applicationName),
      this);
  info->setWordWrap(true);
  defaultType_ = new QRadioButton(QString::fromStdString(DKLocalizedString("Default")), this);
  privateType_ = new QRadioButton(QString::fromStdString(DKLocalizedString("Private")), this);
  // This runs before the toggled signal is connected, so it does not reach setAccountType; the
  // constructor calls that itself at its end.
  defaultType_->setChecked(true);
  key_ = new QLineEdit(this);
  key_->setEchoMode(QLineEdit::Password);
  key_->setPlaceholderText(QString::fromStdString(DKLocalizedString("Private encryption key")));
  confirmation_ = new QLineEdit(this);
  confirmation_->setEchoMode(QLineEdit::Password);
  confirmation_->setPlaceholderText(QString::fromStdString(DKLocalizedString("Confirm encryption key")));
  auto* warning = KeyEntryView::warningLabel(applicationName, this);
  error_ = KeyEntryView::errorLabel(this);
  configure_ = new QPushButton(this);
  widgets::DKUtility::setButton(configure_, DKLocalizedString("Configure"), Qt::white, "Helvetica", 13,
                                Qt::AlignCenter, 30);
  configure_->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; border-radius: 4px; "
                                           "padding: 6px; } QPushButton:disabled { background-color: #a8b8c8; }")
                                .arg(widgets::DKUtility::backgroundColorForButtons().name()));
  indicator_ = new QProgressBar(this);
  // Equal minimum and maximum make Qt draw a busy bar without a percentage, as the duration is
  // unknown.
  indicator_->setRange(0, 0);
  indicator_->setTextVisible(false);
  indicator_->setMaximumHeight(6);
  indicator_->hide();

  close_ = new QPushButton(QStringLiteral("\u00d7"), this);
  close_->setObjectName(QStringLiteral("closeButton"));
  close_->setFlat(true);
  close_->setToolTip(QString::fromStdString(DKLocalizedString("Close")));
  close_->setFixedSize(22, 22);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 8, 18, 12);
  layout->addWidget(close_, 0, Qt::AlignRight);
  layout->addWidget(info);
  layout->addWidget(defaultType_);
  layout->addWidget(privateType_);
  layout->addWidget(key_);
  layout->addWidget(confirmation_);
  layout->addWidget(warning);
  layout->addWidget(error_);
  layout->addWidget(indicator_);
  layout->addWidget(configure_);
  // Radio buttons with the same parent exclude each other, so choosing either one toggles the
  // default button and one connection covers both directions.
  connect(defaultType_, &QRadioButton::toggled, this, [this] { setAccountType(); });
  connect(configure_, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws, so a click before a callback is set must do nothing.
    if (onConfigure_) onConfigure_();
  });
  connect(close_, &QPushButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  setAccountType();
}

void KeyConfigurationView::setAccountType() {
  // Disabling a field does not clear it: a key typed under "Private" is still there after
  // switching to "Default", so readers must look at isPrivateChosen as well.
  key_->setEnabled(privateType_->isChecked());
  confirmation_->setEnabled(privateType_->isChecked());
}

}  // namespace velmor::app
