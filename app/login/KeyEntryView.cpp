/*
 * Builds the form that asks for the private key of an existing account, and supplies the warning
 * and error labels that KeyConfigurationView uses too. The button and the Return key both run the
 * one accept callback; the key is not checked here, but read by the owner through keyField.
 */
#include "app/login/KeyEntryView.h"

#include <QVBoxLayout>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::app {

QString KeyEntryView::warningText(const QString& applicationName) {
  return QString::fromStdString(
             DKLocalizedString("%@ does not store your private encryption key on its servers. It is recommended "
                               "that you archive it safely. Without your private encryption key, you will NOT be "
                               "able to retrieve your data. We will not be able to provide the private encryption "
                               "key information."))
      .replace(QStringLiteral("%@"), applicationName);
}

// The label belongs to the given parent, which deletes it, so callers only have to place it in a
// layout.
QLabel* KeyEntryView::warningLabel(const QString& applicationName, QWidget* parent) {
  auto* warning = new QLabel(warningText(applicationName), parent);
  warning->setWordWrap(true);
  // font() gives a copy, so the smaller size takes effect only through setFont below. A 10 point
  // font becomes 8.5 points.
  QFont small = warning->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  warning->setFont(small);
  return warning;
}

// The label starts without text and is filled by the owner; wrapping lets a long message grow
// downwards within the fixed width of the form.
QLabel* KeyEntryView::errorLabel(QWidget* parent) {
  auto* error = new QLabel(parent);
  error->setWordWrap(true);
  error->setStyleSheet(QStringLiteral("color: #b22222;"));
  return error;
}

KeyEntryView::KeyEntryView(const QString& applicationName, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("KeyEntryView"));
  setFixedWidth(300);
  auto* heading = new QLabel(QString::fromStdString(DKLocalizedString("Enter your private encryption key")), this);
  heading->setWordWrap(true);
  key_ = new QLineEdit(this);
  key_->setEchoMode(QLineEdit::Password);
  auto* warning = warningLabel(applicationName, this);
  error_ = errorLabel(this);
  accept_ = new QPushButton(this);
  widgets::DKUtility::setButton(accept_, DKLocalizedString("Continue"), Qt::white, "Helvetica", 13, Qt::AlignCenter,
                                30);
  accept_->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; border-radius: 4px; "
                                        "padding: 6px; }")
                             .arg(widgets::DKUtility::backgroundColorForButtons().name()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 12);
  layout->addWidget(heading);
  layout->addWidget(key_);
  layout->addWidget(error_);
  layout->addWidget(warning);
  layout->addWidget(accept_);
  connect(accept_, &QPushButton::clicked, this, [this] {
    if (onAccept_) onAccept_();
  });
  // Return in the field does the same as the button, so a change to one path belongs in the other
  // as well.
  connect(key_, &QLineEdit::returnPressed, this, [this] {
    // The test lets the form work before setOnAccept was called, since an empty std::function
    // would throw.
    if (onAccept_) onAccept_();
  });
}

}  // namespace velmor::app
