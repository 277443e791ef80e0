// The small progress in the main window's tab list: a red circle, filled clockwise from 12 o'clock over
// (value - minimum) / (maximum - minimum) of a turn; nothing filled below the minimum, the whole disc at
// the maximum or above. GUI thread only.
#pragma once

#include <QWidget>

namespace velmor::widgets {

class VDProgressIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit VDProgressIndicator(QWidget* parent = nullptr) : QWidget(parent) {}
  void setRange(double minimum, double maximum);
  void setValue(double value);
  double value() const { return value_; }
  // The filled angle in degrees (negative: nothing filled).
  double angle() const;
  QSize sizeHint() const override { return {16, 16}; }
  static double degreesToRadians(double degrees) { return degrees / 57.2958; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double minimum_ = 0;
  double maximum_ = 100;
  double value_ = 0;
};

}  // namespace velmor::widgets
