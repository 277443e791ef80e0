// The dedup snapshot view's calendar: a date-and-time field and a month calendar kept in step, neither later
// than now. OK answers the picked time. Only from the GUI thread.
#pragma once

#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialog>

namespace velmor::app {

class SnapshotCalendarDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SnapshotCalendarDialog(const QDateTime& now, QWidget* parent = nullptr);

  QDateTimeEdit* dateCalendar() const { return dateTime_; }
  QCalendarWidget* dayCalender() const { return day_; }
  QDateTime pickedDate() const { return dateTime_->dateTime(); }

 private:
  QDateTimeEdit* dateTime_;
  QCalendarWidget* day_;
  bool isUpdateCalender_ = false;
};

}  // namespace velmor::app
