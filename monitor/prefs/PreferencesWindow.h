// The monitor's preference window in Qt widgets: the tab list on the left (General, Exclude, Advanced,
// Network), the tab on the right, the account name and the header buttons. It implements the monitor's
// MonitorPreferences (what the controller asks of the window) and the views of the tab rules; the rules
// live in the tab controllers it owns. Each sign-in gives the tabs the account's files from the resource.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "monitor/prefs/AdvanceViewController.h"
#include "monitor/prefs/DefaultsAccess.h"
#include "monitor/prefs/ExcludeViewController.h"
#include "monitor/prefs/GeneralViewController.h"
#include "monitor/prefs/MonitorPreferences.h"
#include "monitor/prefs/NetworkViewController.h"
#include "monitor/prefs/PrefsTabHost.h"
#include "monitor/prefs/ProxyController.h"
#include "monitor/prefs/VDTabViewController.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/MountWatch.h"

class QLabel;
class QSocketNotifier;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace velmor::monitor {

class GeneralTabWidget;
class ExcludeTabWidget;
class AdvanceTabWidget;
class NetworkTabWidget;

class PreferencesWindow : public QWidget, public MonitorPreferences, public TabWindowView {
 public:
  struct Options {
    PrefsTabHost* host = nullptr;
    DefaultsAccess defaults;
    std::shared_ptr<platform::Clock> clock;
    std::string computerName;
    // The desktop's proxy; libproxy's when null.
    const platform::SystemProxy* systemProxy = nullptr;
    // The user whose keychain keeps the proxy password, and the service host whose proxy is taken.
    std::string user;
    std::string serviceHost;
    std::string webHost;
    std::string version;
    std::string releaseDate;
    // The backup folders of the mounted volumes; the volumes' "Backups.backupdb" folders when empty.
    std::function<std::vector<std::string>()> timeMachineFolders;
    // The mount table whose changes rebuild the Advanced tab's rows.
    std::string mountTable = "/proc/self/mountinfo";
    // Opens an address in the browser; the desktop's when empty.
    std::function<void(const std::string&)> openUrl;
    // The header buttons: upgrade, change password, the update check; the host's when empty.
    std::function<void()> upgrade;
    std::function<void()> changePassword;
    std::function<void()> checkForUpdates;
    // The session bus's notices the tabs follow; none when null.
    platform::DistributedNotificationCenter* notifications = nullptr;
    std::function<std::string(const std::string&)> notificationName;
  };

  explicit PreferencesWindow(Options options, QWidget* parent = nullptr);
  ~PreferencesWindow() override;

  // MonitorPreferences.
  void disableMpcName(bool disable) override;
  void multipleMacOptionsBtnForZTS() override;
  void setComputerNameEnabled(bool enabled) override;
  void setComputerNameEditable(bool editable) override;
  void setBatteryPercentage(long long percent) override;
  std::string batteryPercentageText() const override;
  void setBatteryStatus(long long state) override;
  void setBatteryToolTip(const std::string& text) override;
  void setBatteryStatusCount(long long count) override;
  void selectTab(int row) override;
  void setTabListEnabled(bool enabled) override;
  void setAccountTabsEnabled(bool enabled) override;
  void setUpgradeButton(bool shown, bool enabled, const std::string& toolTip) override;
  void showUserName(const std::string& name) override;
  void loadPreferences() override;
  void refreshGeneralView() override;
  void showStoredSetting(const std::string& setting) override;
  void showPreferenceWindow() override;
  void showNetworkSettingsWindow() override;

  // TabWindowView.
  void showTab(int row) override;
  void selectRow(int row) override;
  int windowHeight() const override { return height(); }
  void resizeWindow(int dy, int dh, int width) override;
  bool upgradeVisible() const override;
  void setUpgradeVisible(bool visible) override;
  int upgradeWidth() const override;
  void moveChangePassword(int dx) override;

  // What the window's close stores: the tabs of an account, the network settings always.
  void storeSettings();

  // The tabs, for tests and screenshots.
  GeneralTabWidget& generalTab() { return *general_; }
  ExcludeTabWidget& excludeTab() { return *exclude_; }
  AdvanceTabWidget& advanceTab() { return *advance_; }
  NetworkTabWidget& networkTab() { return *network_; }
  GeneralViewController& generalRules() { return *generalRules_; }
  ExcludeViewController& excludeRules() { return *excludeRules_; }
  AdvanceViewController& advanceRules() { return *advanceRules_; }
  NetworkViewController& networkRules() { return *networkRules_; }
  ProxyController& proxyRules() { return *proxyRules_; }

  // `setSubViewsEnabled:`: every control below the widget, depth first.
  static void setSubViewsEnabled(QWidget& widget, bool enabled);

  void setFrameAutosaveName(const std::string& name) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void makeRules(const std::string& account);
  void saveFrame() const;
  void openUrl(const std::string& url) const;
  std::string notificationName(const std::string& key) const;

  Options options_;
  std::string frameName_;
  PrefsTabHost fallbackHost_;
  PrefsTabHost& host_;
  platform::SystemProxy libproxy_;
  QListWidget* list_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* userName_ = nullptr;
  QLabel* version_ = nullptr;
  QPushButton* upgrade_ = nullptr;
  QPushButton* changePassword_ = nullptr;
  QPushButton* checkForUpdates_ = nullptr;
  GeneralTabWidget* general_ = nullptr;
  ExcludeTabWidget* exclude_ = nullptr;
  AdvanceTabWidget* advance_ = nullptr;
  NetworkTabWidget* network_ = nullptr;
  std::unique_ptr<VDTabViewController> rules_;
  std::unique_ptr<GeneralViewController> generalRules_;
  std::unique_ptr<ExcludeViewController> excludeRules_;
  std::unique_ptr<AdvanceViewController> advanceRules_;
  std::unique_ptr<NetworkViewController> networkRules_;
  std::unique_ptr<ProxyController> proxyRules_;
  std::vector<platform::DistributedNotificationCenter::ObserverToken> observers_;
  std::unique_ptr<platform::MountChangeSource> mountSource_;
  QSocketNotifier* mountNotifier_ = nullptr;
  int fullHeight_ = 0;
};

}  // namespace velmor::monitor
