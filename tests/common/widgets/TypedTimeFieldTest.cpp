// Hours typed after a click into a time field: the click selects the section under the pointer, so the
// digits replace it, and ":" goes on to the minutes.
#include "common/widgets/TypedTimeField.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>
#include <QTimeEdit>

namespace {

// A click on the field's text at the given character, then the keys typed.
QTime typedAfterAClick(bool installed, int character, const QString& keys) {
  QTimeEdit field;
  field.setDisplayFormat(QStringLiteral("HH:mm:ss"));
  field.setTime(QTime(22, 37, 0));
  if (installed) velmor::TypedTimeField::install(&field);
  field.resize(140, 30);
  field.show();
  field.activateWindow();
  QTest::qWait(50);
  auto* line = field.findChild<QLineEdit*>();
  if (!line) return {};
  const QString text = line->text();
  const int x = line->contentsRect().left() + line->textMargins().left() + 3 +
                QFontMetrics(line->font()).horizontalAdvance(text.left(character));
  QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(x, line->height() / 2));
  QTest::qWait(20);
  // The field takes the keys its text shows; ":" comes with the Shift a keyboard needs for it.
  for (const QChar c : keys) {
    if (c == u':') {
      QTest::keyPress(&field, Qt::Key_Shift);
      QTest::keyClick(&field, Qt::Key_Colon, Qt::ShiftModifier);
      QTest::keyRelease(&field, Qt::Key_Shift);
    } else {
      QTest::keyClicks(&field, QString(c));
    }
  }
  QTest::qWait(20);
  return field.time();
}

TEST(TypedTimeField, DigitsTypedAfterAClickReplaceTheSectionUnderThePointer) {
  struct Case {
    const char* name;
    int character;  // where the click lands in "22:37:00"
    const char* keys;
    QTime expected;
  };
  for (const Case& c : {Case{"two digits into the hour", 1, "09", QTime(9, 37, 0)},
                        Case{"an hour and its minutes", 0, "07:45", QTime(7, 45, 0)},
                        Case{"a one-digit hour", 0, "7:45", QTime(7, 45, 0)},
                        Case{"the minutes", 4, "05", QTime(22, 5, 0)}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(typedAfterAClick(true, c.character, QString::fromLatin1(c.keys)).toString().toStdString(), c.expected.toString().toStdString());
  }
  // What a person met before: the click leaves the cursor inside the full hour, and the digits are refused.
  EXPECT_EQ(typedAfterAClick(false, 1, QStringLiteral("09")).hour(), 22);
}

TEST(TypedTimeField, TheFieldTakesTheFocus) {
  QTimeEdit field;
  field.setFocusPolicy(Qt::NoFocus);
  velmor::TypedTimeField::install(&field);
  EXPECT_EQ(field.focusPolicy(), Qt::StrongFocus);
}

}  // namespace
