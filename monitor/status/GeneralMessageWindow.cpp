/*
 * Builds one small window and refills it for each message. The constructor lays out the icon,
 * texts and button; display() then sets the texts, fits the height and brings the window to the
 * front. Closing hides the window without deleting it, so the same object can display the next
 * message.
 */
#include "monitor/status/GeneralMessageWindow.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "common/widgets/BundleImage.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::monitor {

// The window has no parent, so its maker must delete it; the widgets made below are its children
// and go with it.
GeneralMessageWindow::GeneralMessageWindow() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("GeneralMessageWindow"));
  setFixedWidth(420);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  setPalette(colours);
  setAutoFillBackground(true);

  auto* row = new QHBoxLayout(this);
  mApplicationIcon = new QLabel(this);
  const QPixmap icon = widgets::bundleImage("ApplicationIcon");
  if (!icon.isNull()) mApplicationIcon->setPixmap(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  mApplicationIcon->setAlignment(Qt::AlignTop);
  row->addWidget(mApplicationIcon);
  auto* column = new QVBoxLayout;
  mAlertMessageTitleField = new QLabel(this);
  QFont bold = mAlertMessageTitleField->font();
  bold.setBold(true);
  mAlertMessageTitleField->setFont(bold);
  mAlertMessageTextField = new QLabel(this);
  mAlertMessageTextField->setWordWrap(true);
  // Plain text keeps markup in a message, such as <b>, visible as typed.
  mAlertMessageTextField->setTextFormat(Qt::PlainText);
  okButton = new QPushButton(QStringLiteral("OK"), this);
  okButton->setDefault(true);
  column->addWidget(mAlertMessageTitleField);
  column->addWidget(mAlertMessageTextField, 1);
  column->addWidget(okButton, 0, Qt::AlignRight);
  row->addLayout(column, 1);
  // `onInProgressAlertOk:`.
  QObject::connect(okButton, &QPushButton::clicked, this, &QWidget::close);
}

void GeneralMessageWindow::display(const std::string& title, const std::string& text) {
  setWindowTitle(QString::fromStdString(title));
  mAlertMessageTitleField->setText(QString::fromStdString(title));
  mAlertMessageTextField->setText(QString::fromStdString(text));
  // The wrapped text decides the height, so the size is fitted after the texts are set and before
  // the window is centred.
  adjustSize();
  widgets::DKUtility::centreOnScreen(*this);
  show();
  raise();
  activateWindow();
}

}  // namespace velmor::monitor
