// The status item: the tray icon, its status menu and the scheduler submenu, their actions carrying their
// tags (QAction::data). Before the status menu shows, menuWillOpen runs and then menuNeedsUpdate; before
// the submenu shows, menuNeedsUpdate. The images are the bundle's, named by resource keys, at 20 by 16.
// Thin: the rules are StatusMenuRules'. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QAction>
#include <QMenu>

#include "monitor/status/StatusMenuRules.h"
#include "monitor/status/TrayIcon.h"

namespace velmor::monitor {

// Tags of the items that carry no rule of their own but are found by tag.
inline constexpr int kBackupNowItemTag = 1;
inline constexpr int kStartApplicationItemTag = 2;
inline constexpr int kQuitItemTag = 3;
inline constexpr int kStatusWindowItemTag = 400;
// The log window (`viewSessionLog:`); the interface file gave it no tag, the controller finds it by this one.
inline constexpr int kViewLogsItemTag = 410;
// The manual update check (`updateSoftware:`), found the same way.
inline constexpr int kUpdateSoftwareItemTag = 420;
// The bundled help pages (`launchHelpForApp:`) and the online help (`onlineHelp:`), found the same way.
inline constexpr int kHelpItemTag = 430;
inline constexpr int kOnlineHelpItemTag = 440;
// The account's signed-in pages (`launchWeb:`, `changePassword`), found the same way.
inline constexpr int kAccountHomeItemTag = 450;
inline constexpr int kChangePasswordItemTag = 460;
// The referral page (`referVelmorCall:`), found the same way.
inline constexpr int kReferralItemTag = 470;

class StatusItem {
 public:
  struct Callbacks {
    std::function<void(QMenu&)> menuWillOpen;
    std::function<void(QMenu&)> menuNeedsUpdate;
    // An item was picked: its tag and its title.
    std::function<void(int, const std::string&)> picked;
  };

  // applicationFullName fills the application and quit items' titles.
  StatusItem(std::unique_ptr<TrayIcon> tray, const std::string& applicationFullName, Callbacks callbacks);
  ~StatusItem();

  QMenu& statusMenu() { return *statusMenu_; }
  QMenu& schedulerSubMenu() { return *schedulerMenu_; }
  // `ibMenu`: the second menu, which follows its rules but is shown nowhere.
  QMenu& secondMenu() { return *secondMenu_; }
  QAction* secondMenuItem(int tag) const;
  // `setMenuItems:`: item 310 of the second menu and its separator shown or hidden.
  void setMenuItems(bool show);
  // `addCdpItem:` (once, at index 12 of the second menu) and `removeCdpItem:`.
  void addCdpItem();
  void removeCdpItem();
  // `hideCDPForNonDedupUser`: removed for a dedup account, else added for a storage-service account.
  void hideCDPForNonDedupUser(bool dedupAccount, bool storageServiceAccount);
  // The item of a tag in either menu; null when there is none.
  QAction* item(int tag) const;
  TrayIcon& tray() { return *tray_; }

  // `setStatusMenuIconForState:` with the rule's inputs. The keys of what was set are kept for tests and
  // for `darkModeChanged:`.
  void setStatusMenuIconForState(int state, const StatusMenuRules::IconInputs& inputs);
  void setToolTip(const std::string& text);
  // The image of that key (the base key when the bundle has no such image), at 20 by 16.
  void setImage(const std::string& key);
  const std::string& imageKey() const { return imageKey_; }
  const std::string& toolTip() const { return toolTip_; }
  // The status menu becomes the tray's again, with its application and quit titles.
  void restoreStatusMenu();

 private:
  QAction* add(QMenu& menu, int tag, const QString& title);

  std::unique_ptr<TrayIcon> tray_;
  std::string applicationFullName_;
  Callbacks callbacks_;
  std::unique_ptr<QMenu> statusMenu_;
  std::unique_ptr<QMenu> secondMenu_;
  QAction* separator6_ = nullptr;
  QMenu* schedulerMenu_ = nullptr;
  std::string imageKey_;
  std::string toolTip_;
};

}  // namespace velmor::monitor
