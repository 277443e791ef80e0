/*
 * Builds the tray's menus in code and turns clicks into callbacks that carry a tag. The
 * constructor creates the actions, hands the status menu to the tray and only then shows the
 * entry. Later changes find an action by its tag, so a tag must be unique within the menus one
 * lookup walks. Clicks and opening menus go out through callbacks_, where an unset callback is
 * skipped. The second menu has its own lookup and its own methods to show, add and remove items.
 */
#include "monitor/status/StatusItem.h"

#include <QIcon>
#include <QPixmap>
#include <utility>

#include "common/widgets/BundleImage.h"
#include "platform/Format.h"

namespace velmor::monitor {

StatusItem::StatusItem(std::unique_ptr<TrayIcon> tray, const std::string& applicationFullName, Callbacks callbacks)
    : tray_(std::move(tray)), applicationFullName_(applicationFullName), callbacks_(std::move(callbacks)),
      statusMenu_(std::make_unique<QMenu>()), secondMenu_(std::make_unique<QMenu>()) {
  QMenu& menu = *statusMenu_;
  add(menu, kBackupNowItemTag, QStringLiteral("Back Up Now"));
  add(menu, kProgressItemTag, QStringLiteral("Show Progress"));
  QAction* schedules = add(menu, kSchedulesItemTag, QStringLiteral("Scheduled Jobs"));
  // Owned by the status menu as its Qt child, so the raw pointer is valid just as long as
  // statusMenu_ lives.
  schedulerMenu_ = new QMenu(&menu);
  add(*schedulerMenu_, kNeedsSchedulesItemTag, QStringLiteral("View Scheduled Jobs"));
  add(*schedulerMenu_, kPauseResumeItemTag, QStringLiteral("Pause the scheduled job"));
  add(*schedulerMenu_, kNeedsRunningJobItemTag, QStringLiteral("Stop the scheduled job"));
  add(*schedulerMenu_, kEnableAllItemTag, QStringLiteral("Disable all scheduled jobs"));
  schedules->setMenu(schedulerMenu_);
  menu.addSeparator();
  add(menu, kProtectionItemTag, QStringLiteral("Continuous Data Protection"))->setCheckable(true);
  add(menu, kWebAccessItemTag, QStringLiteral("Disable Web Access"));
  add(menu, kStatusWindowItemTag, QStringLiteral("Show Status"));
  add(menu, kViewLogsItemTag, QStringLiteral("View Logs"));
  add(menu, kUpdateSoftwareItemTag, QStringLiteral("Check for Updates"));
  add(menu, kAccountHomeItemTag, QStringLiteral("My Account"));
  add(menu, kChangePasswordItemTag, QStringLiteral("Change Password"));
  add(menu, kReferralItemTag, QStringLiteral("Refer a Friend"));
  add(menu, kHelpItemTag, QStringLiteral("Help"));
  add(menu, kOnlineHelpItemTag, QStringLiteral("Online Help"));
  add(menu, kUpgradeItemTag, QStringLiteral("Upgrade"));
  add(menu, kUpgradePlanItemTag, QStringLiteral("Upgrade Storage"));
  add(menu, kUpgradeSecondItemTag, QStringLiteral("Upgrade Your Plan"));
  menu.addSeparator();
  // These two start without a title; restoreStatusMenu fills them in, so it must run after both
  // are added and after schedulerMenu_ is set, which item() walks.
  add(menu, kStartApplicationItemTag, QString());
  add(menu, kQuitItemTag, QString());
  restoreStatusMenu();
  separator6_ = secondMenu_->addSeparator();
  add(*secondMenu_, kWebAccessItemTag, QStringLiteral("Disable Web Access"));

  QObject::connect(statusMenu_.get(), &QMenu::aboutToShow, statusMenu_.get(), [this] {
    if (callbacks_.menuWillOpen) callbacks_.menuWillOpen(*statusMenu_);
    if (callbacks_.menuNeedsUpdate) callbacks_.menuNeedsUpdate(*statusMenu_);
  });
  QObject::connect(schedulerMenu_, &QMenu::aboutToShow, schedulerMenu_, [this] {
    if (callbacks_.menuNeedsUpdate) callbacks_.menuNeedsUpdate(*schedulerMenu_);
  });
  // Icon state 0 first: a tray entry without an image is not shown.
  setStatusMenuIconForState(0, {});
  tray_->show();
}

// Members are destroyed in reverse order, the menus before tray_, so the tray must let go of the
// menu first.
StatusItem::~StatusItem() { tray_->setMenu(nullptr); }

// The title is read at the click, not captured here, so picked receives the text the item shows by
// then. That matters for items whose title decides the action, such as pause or resume.
QAction* StatusItem::add(QMenu& menu, int tag, const QString& title) {
  QAction* action = menu.addAction(title);
  action->setData(tag);
  QObject::connect(action, &QAction::triggered, action, [this, action, tag] {
    if (callbacks_.picked) callbacks_.picked(tag, action->text().toStdString());
  });
  return action;
}

// Searches the status menu, then the submenu, but not the second menu: tag 310 exists in both, and
// this finds the status menu's. The isValid check passes over separators, whose missing data would
// otherwise read as 0.
QAction* StatusItem::item(int tag) const {
  for (QMenu* menu : {statusMenu_.get(), schedulerMenu_}) {
    for (QAction* action : menu->actions())
      if (action->data().isValid() && action->data().toInt() == tag) return action;
  }
  return nullptr;
}

QAction* StatusItem::secondMenuItem(int tag) const {
  for (QAction* action : secondMenu_->actions())
    if (action->data().isValid() && action->data().toInt() == tag) return action;
  return nullptr;
}

void StatusItem::setMenuItems(bool show) {
  if (QAction* webAccess = secondMenuItem(kWebAccessItemTag)) webAccess->setVisible(show);
  separator6_->setVisible(show);
}

void StatusItem::addCdpItem() {
  constexpr int kIndex = 12;
  const QString title = QStringLiteral("Continuous Data Protection");
  const auto actions = secondMenu_->actions();
  // Two checks against a duplicate: the title at the wanted index, then the tag anywhere in the
  // menu. The second catches an item that was appended because the menu was short.
  if (actions.size() > kIndex && actions[kIndex]->text() == title) return;
  if (secondMenuItem(kProtectionItemTag)) return;
  auto* item = new QAction(title, secondMenu_.get());
  item->setData(kProtectionItemTag);
  QObject::connect(item, &QAction::triggered, item, [this, item] {
    if (callbacks_.picked) callbacks_.picked(kProtectionItemTag, item->text().toStdString());
  });
  // Inserting before null appends. With just the constructor's separator and web access item, the
  // size 2 is not above 12, so the new item lands at index 2.
  secondMenu_->insertAction(actions.size() > kIndex ? actions[kIndex] : nullptr, item);
}

void StatusItem::removeCdpItem() {
  if (QAction* item = secondMenuItem(kProtectionItemTag)) {
    secondMenu_->removeAction(item);
    // removeAction only detaches the action, which stays a child of the menu, so it is deleted
    // here.
    delete item;
  }
}

// The dedup flag wins when both are set; with neither set the second menu stays as it is.
void StatusItem::hideCDPForNonDedupUser(bool dedupAccount, bool storageServiceAccount) {
  if (dedupAccount)
    removeCdpItem();
  else if (storageServiceAccount)
    addCdpItem();
}

void StatusItem::restoreStatusMenu() {
  item(kStartApplicationItemTag)->setText(QString::fromStdString(platform::format("Start %@", applicationFullName_)));
  item(kQuitItemTag)->setText(
      QString::fromStdString(platform::format("Quit %@ tray icon", applicationFullName_)));
  tray_->setMenu(statusMenu_.get());
}

void StatusItem::setStatusMenuIconForState(int state, const StatusMenuRules::IconInputs& inputs) {
  const auto icon = StatusMenuRules::iconForState(state, inputs);
  if (!icon.image.empty()) setImage(icon.image);
  // No Linux tray shows an alternate image, so icon.alternateImage is not set anywhere.
  if (!icon.tooltip.empty()) setToolTip(icon.tooltip);
}

void StatusItem::setImage(const std::string& key) {
  std::string chosen = key;
  QPixmap image = widgets::bundleImage(chosen);
  // The suffix has four characters: "BlackAndWhiteAppIcon_alt" falls back to
  // "BlackAndWhiteAppIcon". If neither image loads, the requested key is still kept and the tray
  // gets an empty icon.
  if (image.isNull() && chosen.ends_with("_alt")) {
    const std::string base = chosen.substr(0, chosen.size() - 4);
    if (QPixmap fallback = widgets::bundleImage(base); !fallback.isNull()) {
      chosen = base;
      image = fallback;
    }
  }
  imageKey_ = chosen;
  // 20 by 16 is a bounding box, not the exact size: a 32 by 32 image becomes 16 by 16.
  tray_->setIcon(image.isNull() ? QIcon() : QIcon(image.scaled(20, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void StatusItem::setToolTip(const std::string& text) {
  toolTip_ = text;
  tray_->setToolTip(QString::fromStdString(text));
}

}  // namespace velmor::monitor
