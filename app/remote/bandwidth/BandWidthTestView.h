// A panel of the bandwidth test window: the bundle's image "bandwidthtest" scaled into its whole area,
// under the panel's own children. Only from the GUI thread.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace velmor::app {

class BandWidthTestView : public QWidget {
  Q_OBJECT

 public:
  explicit BandWidthTestView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap image_;
};

}  // namespace velmor::app
