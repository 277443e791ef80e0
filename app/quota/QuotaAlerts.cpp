/*
 * Builds the two quota panels and looks up their texts, with the English wording as the key. A
 * caller makes a panel, then gives it to show() with the message and title that belong to it,
 * since the panel is built with its button titles alone.
 */
#include "app/quota/QuotaAlerts.h"

#include "common/foundation/DKLocalizedString.h"
#include "common/widgets/BundleImage.h"

namespace velmor::app {
namespace quotaalertsdetail {

QString text(const std::string& key) { return QString::fromStdString(DKLocalizedString(key)); }

}  // namespace quotaalertsdetail

using quotaalertsdetail::text;

std::string QuotaAlerts::recalculationMessage() {
  return DKLocalizedString(
      "Recalculating quota may take some time based on your account size. The quota field will automatically "
      "update when it is complete.");
}

std::string QuotaAlerts::exceededMessage() {
  return DKLocalizedString("You have utilized the allocated storage space. For further backups, upgrade your account.");
}

std::string QuotaAlerts::recalculationTitle() { return DKLocalizedString("Dunmeer"); }

std::string QuotaAlerts::exceededTitle() { return DKLocalizedString("Quota Exceeded"); }

std::unique_ptr<widgets::AlertPaneWindowController> QuotaAlerts::recalculationPanel() {
  return std::make_unique<widgets::AlertPaneWindowController>(text("OK"), text("Cancel"), std::nullopt);
}

std::unique_ptr<widgets::AlertPaneWindowController> QuotaAlerts::exceededPanel() {
  auto panel = std::make_unique<widgets::AlertPaneWindowController>(text("Upgrade"), text("Continue"), std::nullopt);
  const QPixmap icon = widgets::bundleImage("alert_icon_small");
  // When the picture can't be loaded the pixmap is null; the image is then left unset and the
  // panel is returned all the same.
  if (!icon.isNull()) panel->setMImageView(icon);
  return panel;
}

// The panel is only borrowed: the caller keeps ownership, also after a call with modal false has
// returned.
int QuotaAlerts::show(widgets::AlertPaneWindowController& panel, const std::string& message, const std::string& title,
                      bool modal) {
  return panel.displayMessage(QString::fromStdString(message), QString::fromStdString(title), modal);
}

}  // namespace velmor::app
