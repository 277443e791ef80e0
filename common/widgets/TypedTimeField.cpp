#include "common/widgets/TypedTimeField.h"

#include <QDateTimeEdit>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace velmor {

TypedTimeField::TypedTimeField(QDateTimeEdit* field) : QObject(field), field_(field) {}

void TypedTimeField::install(QDateTimeEdit* field) {
  if (!field) return;
  field->setFocusPolicy(Qt::StrongFocus);
  auto* typing = new TypedTimeField(field);
  field->installEventFilter(typing);
  if (auto* line = field->findChild<QLineEdit*>()) line->installEventFilter(typing);
}

bool TypedTimeField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress && !handling_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The Shift a keyboard needs for ":" is no key of its own here.
    if (key->key() == Qt::Key_Shift || key->key() == Qt::Key_AltGr) return QObject::eventFilter(watched, event);
    const QString text = key->text();
    const bool separator = text == QLatin1String(":") || text == QLatin1String(".");
    if (separator && movedOn_) {
      movedOn_ = false;
      return true;  // the field stands on the section this separator asks for already
    }
    movedOn_ = false;
    if (text.size() == 1 && text.front().isDigit()) {
      const QDateTimeEdit::Section before = field_->currentSection();
      handling_ = true;
      QCoreApplication::sendEvent(field_, event);
      handling_ = false;
      movedOn_ = field_->currentSection() != before;
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // After the field has placed the cursor and taken its section from it.
    QPointer<QDateTimeEdit> field = field_;
    QTimer::singleShot(0, field_, [field] {
      if (field && field->hasFocus()) field->setSelectedSection(field->currentSection());
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velmor
