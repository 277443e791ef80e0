/*
 * Creates Qt widgets with translated texts and the object names given by the caller. Lookups go
 * through PrefsTexts, which installTranslator connects to Qt's own translation.
 */
#include "app/prefs/PrefsWidgets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QToolButton>
#include <QToolTip>

#include "app/prefs/AdminLocks.h"
#include "app/prefs/PrefsTexts.h"

namespace velmor::app {

// The text is looked up once, when called, so a translator installed later does not change widgets
// already made.
QString PrefsWidgets::tr(std::string_view english) { return QString::fromStdString(PrefsTexts::text(english)); }

QGroupBox* PrefsWidgets::group(std::string_view title, const char* objectName, QWidget* parent) {
  auto* box = new QGroupBox(tr(title), parent);
  box->setObjectName(QString::fromLatin1(objectName));
  return box;
}

QCheckBox* PrefsWidgets::checkBox(std::string_view title, const char* objectName, QWidget* parent) {
  auto* box = new QCheckBox(tr(title), parent);
  box->setObjectName(QString::fromLatin1(objectName));
  return box;
}

QLabel* PrefsWidgets::label(std::string_view text, const char* objectName, QWidget* parent) {
  auto* label = new QLabel(tr(text), parent);
  if (objectName) label->setObjectName(QString::fromLatin1(objectName));
  return label;
}

QLabel* PrefsWidgets::lockIcon(const char* objectName, QWidget* parent) {
  auto* icon = new QLabel(tr("Locked"), parent);
  icon->setObjectName(QString::fromLatin1(objectName));
  icon->setStyleSheet(QStringLiteral("QLabel { color: #a05a00; font-size: 10px; border: 1px solid #a05a00;"
                                     " border-radius: 3px; padding: 0 3px; }"));
  icon->setToolTip(tr(AdminLocks::kLockToolTip));
  // Hidden explicitly, so it stays hidden when its parent is shown, until a caller such as
  // lockbandWidth shows it.
  icon->setVisible(false);
  return icon;
}

QToolButton* PrefsWidgets::infoButton(const char* objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setText(QStringLiteral("i"));
  button->setAutoRaise(true);
  QObject::connect(button, &QToolButton::clicked, button, [button] {
    // Reads the tool tip at the click, so callers may set it after the button is made. It appears
    // at the button's lower left corner.
    QToolTip::showText(button->mapToGlobal(QPoint(0, button->height())), button->toolTip(), button);
  });
  return button;
}

void PrefsWidgets::installTranslator() {
  PrefsTexts::setTranslator([](std::string_view english) {
    // A string_view need not end in a null character, which translate requires, hence the copy.
    // Without a translation Qt returns the source text.
    const std::string source(english);
    return QCoreApplication::translate("velmor::app::Prefs", source.c_str()).toStdString();
  });
}

}  // namespace velmor::app
