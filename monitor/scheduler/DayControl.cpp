#include "monitor/scheduler/DayControl.h"

#include <QMouseEvent>
#include <QPainter>

namespace velmor::monitor {

DayControlItem::DayControlItem(int day, QWidget* parent) : QWidget(parent), day_(day) {
  setObjectName(QStringLiteral("day%1").arg(day));
  setAccessibleName(QString::fromLatin1(dayName(day)));
}

const char* DayControlItem::dayName(int day) {
  static const char* const kNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return day >= 0 && day < 7 ? kNames[day] : "";
}

void DayControlItem::setDayState(bool on) {
  state_ = on;
  update();
}

void DayControlItem::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  state_ = !state_;
  update();
  if (auto* control = dynamic_cast<DayControl*>(parentWidget())) control->stateDidChange();
}

void DayControlItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  painter.setPen(QColor(120, 130, 140));
  painter.setBrush(state_ ? QColor(64, 128, 210) : QColor(236, 240, 244));
  painter.drawRoundedRect(box, 4, 4);
  QFont font = painter.font();
  font.setPointSizeF(8);
  painter.setFont(font);
  painter.setPen(state_ ? Qt::white : Qt::darkGray);
  painter.drawText(box, Qt::AlignCenter, QString::fromLatin1(dayName(day_)).left(3));
}

DayControl::DayControl(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dayControlClassInstance"));
  for (int day = 0; day < 7; ++day) items_.push_back(new DayControlItem(day, this));
  setMinimumSize(7 * 44, 28);
}

void DayControl::resizeEvent(QResizeEvent*) {
  // Seven equal slices from the left edge.
  const int width = this->width() / 7;
  for (int day = 0; day < 7; ++day) items_[static_cast<std::size_t>(day)]->setGeometry(day * width, 0, width, height());
}

void DayControl::stateDidChange() {
  update();
  if (delegate_) delegate_();
}

std::vector<std::int64_t> DayControl::selectedDays() const {
  std::vector<std::int64_t> days;
  for (const DayControlItem* item : items_)
    if (item->dayState()) days.push_back(item->day());
  return days;
}

int DayControl::dayState() const {
  const std::size_t on = selectedDays().size();
  if (on == items_.size()) return 0;
  return on == 0 ? 1 : -1;
}

void DayControl::setDayState(int state) {
  if (state == 0 || state == 1)
    for (DayControlItem* item : items_) item->setDayState(state == 0);
  update();
}

void DayControl::setSelectedDays(const std::vector<std::int64_t>& days) {
  for (const std::int64_t day : days)
    if (day >= 0 && day < 7) items_[static_cast<std::size_t>(day)]->setDayState(true);
}

}  // namespace velmor::monitor
