// The tray help: once after an installation (while the installation's marker file is there) a frameless
// window with an arrow picture in the person's language points at the monitor's icon for 20 seconds; a
// click dismisses it earlier. Placed under the icon when the tray tells where it is, else at the screen's
// top right. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::monitor {

class TrayHelp : public QWidget {
 public:
  static constexpr QSize kSize{307, 99};
  static constexpr std::chrono::seconds kShownFor{20};

  explicit TrayHelp(std::shared_ptr<platform::Clock> clock);
  ~TrayHelp() override;

  // The arrow picture of the first language ("fr", "de" and "es" have their own; others the English one).
  static std::string pictureFor(const std::string& firstLanguage);
  // Where the window goes: centred under (or, for a tray at the bottom, over) the icon; at the top right
  // of the available area without the icon's place.
  static QPoint placement(const std::optional<QRect>& icon, const QRect& available, QSize size = kSize);

  // `showTrayHelp`: when the marker is there, shows the window and removes the marker. False otherwise.
  bool showTrayHelp(const std::string& markerPath, const std::optional<QRect>& icon, const std::string& firstLanguage);
  // `closeTrayHelp:`.
  void closeTrayHelp();
  const std::string& pictureName() const { return picture_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::unique_ptr<platform::DispatchTimer> close_;
  std::string picture_;
  QPixmap arrow_;
};

}  // namespace velmor::monitor
