#include "monitor/status/TrayIcon.h"

#include <QCursor>
#include <QPointer>
#include <QSystemTrayIcon>

namespace velmor::monitor {
namespace tray_detail {

class SystemTrayIcon final : public TrayIcon {
 public:
  SystemTrayIcon() {
    // A left click opens the same menu as the context click; the context click is the tray's own.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::Trigger && menu_) menu_->popup(QCursor::pos());
    });
  }
  void setIcon(const QIcon& icon) override { icon_.setIcon(icon); }
  void setToolTip(const QString& text) override { icon_.setToolTip(text); }
  void setMenu(QMenu* menu) override {
    menu_ = menu;
    icon_.setContextMenu(menu);
  }
  void show() override { icon_.show(); }
  bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  std::optional<QRect> geometry() const override {
    const QRect place = icon_.geometry();
    if (place.isEmpty()) return std::nullopt;
    return place;
  }

 private:
  QSystemTrayIcon icon_;
  QPointer<QMenu> menu_;
};

}  // namespace tray_detail

std::unique_ptr<TrayIcon> TrayIcon::system() { return std::make_unique<tray_detail::SystemTrayIcon>(); }

}  // namespace velmor::monitor
