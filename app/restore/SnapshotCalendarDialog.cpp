/*
 * Shows a date-and-time field above a month calendar, with OK and Cancel. The field holds the
 * answer; a click in the calendar changes its date part. The two connections pass changes across,
 * with isUpdateCalender_ as their common guard.
 */
#include "app/restore/SnapshotCalendarDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace velmor::app {

SnapshotCalendarDialog::SnapshotCalendarDialog(const QDateTime& now, QWidget* parent)
    : QDialog(parent), dateTime_(new QDateTimeEdit(now, this)), day_(new QCalendarWidget(this)) {
  setWindowTitle(tr("Snapshot"));
  setModal(true);
  dateTime_->setDisplayFormat("MM-dd-yyyy hh:mm:ss AP");
  // This limit includes the time of day, while the calendar's limit is the date alone.
  dateTime_->setMaximumDateTime(now);
  day_->setMaximumDate(now.date());
  day_->setSelectedDate(now.date());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Show the files as they were backed up on or before:"), this));
  layout->addWidget(dateTime_);
  layout->addWidget(day_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Each picker copies its date into the other; a change made by the copy is not copied back.
  connect(day_, &QCalendarWidget::clicked, this, [this](QDate date) {
    if (isUpdateCalender_) return;
    isUpdateCalender_ = true;
    // setDate keeps the time of day and emits dateChanged before it returns, so the flag must
    // already be set.
    dateTime_->setDate(date);
    isUpdateCalender_ = false;
  });
  connect(dateTime_, &QDateTimeEdit::dateChanged, this, [this](QDate date) {
    if (isUpdateCalender_) return;
    isUpdateCalender_ = true;
    day_->setSelectedDate(date);
    isUpdateCalender_ = false;
  });
}

}  // namespace velmor::app
