// The status item's place in the desktop's tray. In the program it is a QSystemTrayIcon (a
// StatusNotifierItem when a watcher is on the session bus, else the XEmbed tray); tests use a fake.
// Either click opens the menu. Main thread.
#pragma once

#include <functional>
#include <memory>

#include <optional>

#include <QIcon>
#include <QRect>
#include <QMenu>
#include <QString>

namespace velmor::monitor {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void setIcon(const QIcon& icon) = 0;
  virtual void setToolTip(const QString& text) = 0;
  // The menu shown on a click; not owned.
  virtual void setMenu(QMenu* menu) = 0;
  virtual void show() = 0;
  // False when the desktop has no tray: the monitor goes on without its icon.
  virtual bool isAvailable() const = 0;
  // Where the icon is on the screen, when the tray tells (the XEmbed tray does; others may not).
  virtual std::optional<QRect> geometry() const { return std::nullopt; }

  static std::unique_ptr<TrayIcon> system();
};

}  // namespace velmor::monitor
