// The message window's quota bar: a rounded bar filled with a green horizontal gradient up to the value
// (0 to 100, out-of-range values held to the ends), light gray to its right, a light-gray outline and the
// value as "N %" centred in small white text. Thin. Main thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QWidget>

namespace velmor::monitor {

class QuotaBarView : public QWidget {
 public:
  explicit QuotaBarView(QWidget* parent = nullptr);

  // `setProgressValue:`: stores and redraws.
  void setProgressValue(int value);
  int progressValue() const { return value_; }
  // The bar of a value drawn at a size, as the widget paints it.
  static QImage render(int value, QSize size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_ = 0;
};

}  // namespace velmor::monitor
