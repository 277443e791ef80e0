// Typing into a time field: a click selects the section under the pointer (hours, minutes or seconds), so
// the digits typed next replace it, and ":" goes on to the next section, unless the last digit filled its
// section and moved on already ("07:45" is 07:45, not 07:xx:45). Without it a click leaves the
// cursor inside a full section, where the field refuses every digit typed, and only the arrows change the
// hour. The field takes the keyboard focus by a click and by Tab. Main thread only.
#pragma once

#include <QObject>

class QDateTimeEdit;

namespace velmor {

class TypedTimeField : public QObject {
 public:
  // Installs the behaviour on the field; it lives as the field's child.
  static void install(QDateTimeEdit* field);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit TypedTimeField(QDateTimeEdit* field);
  QDateTimeEdit* field_;
  bool movedOn_ = false;   // the last digit filled its section and the field went on to the next
  bool handling_ = false;  // a key this filter hands to the field itself
};

}  // namespace velmor
