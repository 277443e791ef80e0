// The week-day picker of the edit sheet: seven buttons side by side, Sunday first, each toggled by a click
// and drawn selected or not with the day's name. A click tells the delegate once; the setters do not.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QWidget>

namespace velmor::monitor {

class DayControlItem : public QWidget {
 public:
  DayControlItem(int day, QWidget* parent);
  bool dayState() const { return state_; }
  void setDayState(bool on);
  int day() const { return day_; }
  static const char* dayName(int day);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int day_;
  bool state_ = false;
};

class DayControl : public QWidget {
 public:
  explicit DayControl(QWidget* parent = nullptr);

  // `stateDidChange`: after every click.
  void setDelegate(std::function<void()> stateDidChange) { delegate_ = std::move(stateDidChange); }
  void stateDidChange();
  // The selected days, 0 Sunday to 6 Saturday, in day order.
  std::vector<std::int64_t> selectedDays() const;
  // 0 every day selected, 1 none, -1 some.
  int dayState() const;
  // 0 selects every day, 1 clears every day, anything else keeps them.
  void setDayState(int state);
  // Selects the listed days (numbers outside 0 to 6 are passed over); the others keep their state.
  void setSelectedDays(const std::vector<std::int64_t>& days);
  DayControlItem* item(int day) const { return items_.at(static_cast<std::size_t>(day)); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<DayControlItem*> items_;
  std::function<void()> delegate_;
};

}  // namespace velmor::monitor
