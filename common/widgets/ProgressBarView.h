// The round percentage shown during online, network-drive and local backups: a blue ring segment of
// progress × 3.6 degrees starting at 12 o'clock, and the value as "N%" in its middle. The owner sets the
// value and the view redraws. GUI thread only.
#pragma once

#include <QWidget>

namespace velmor::widgets {

class ProgressBarView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kOuterRadius = 25;
  static constexpr int kInnerRadius = 22;

  explicit ProgressBarView(QWidget* parent = nullptr);
  long progress() const { return progress_; }
  // Kept within 0 to 100.
  void setProgress(long value);
  QSize sizeHint() const override { return {2 * kOuterRadius + 4, 2 * kOuterRadius + 4}; }

  static QColor ringColor() { return {24, 150, 200}; }
  static QColor discColor() { return {236, 234, 234}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  long progress_ = 0;
};

}  // namespace velmor::widgets
