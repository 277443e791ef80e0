/*
 * Builds the preference window and connects its four tab widgets to the controllers that hold
 * their rules. Widgets live as long as the window, while makeRules replaces the controllers
 * whenever loadPreferences runs, since some of their file paths depend on the account. Callbacks
 * therefore reach the controllers through the window's members and not through copied pointers.
 * VDTabViewController decides about tab changes, window size and the upgrade button, and calls
 * back into this class to carry them out. Settings are stored again when the window closes, and
 * its frame is kept on each move or resize once it has a name.
 */
#include "monitor/prefs/PreferencesWindow.h"

#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QSettings>
#include <QSocketNotifier>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/SettingsFiles.h"
#include "monitor/prefs/PrefsTabWidgets.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace velmor::monitor {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The default source of backup folders: those mounted volumes that hold a Backups.backupdb at
// their top.
std::vector<std::string> mountedBackupFolders() {
  std::vector<std::string> out;
  for (const std::string& volume : DKUtility::listMountedVolumesPaths()) {
    const std::string folder = platform::Paths::join(volume, "Backups.backupdb");
    if (SettingsFiles::exists(folder)) out.push_back(folder);
  }
  return out;
}

}  // namespace

// Without a host in the options the window works against its own fallback host. Either way `host_`
// is a reference fixed for the window's lifetime, so a host passed in must outlive the window.
PreferencesWindow::PreferencesWindow(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), host_(options_.host ? *options_.host : fallbackHost_) {
  setObjectName(QStringLiteral("MonitorPreferencesWindow"));
  setWindowTitle(QStringLiteral("Preferences"));
  // Both defaults must be in place before makeRules, which hands them to the Advanced and proxy
  // controllers.
  if (!options_.timeMachineFolders) options_.timeMachineFolders = mountedBackupFolders;
  if (!options_.systemProxy) options_.systemProxy = &libproxy_;

  auto* outer = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  userName_ = new QLabel(this);
  userName_->setObjectName(QStringLiteral("mUserName"));
  version_ = new QLabel(qs(VDTabViewController::versionText(options_.version, options_.releaseDate)), this);
  version_->setObjectName(QStringLiteral("mAppVersion"));
  auto* logo = new QPushButton(this);
  logo->setObjectName(QStringLiteral("mLogonButton"));
  logo->setFlat(true);
  logo->setText(qs(DKLocalizedString("ApplicationFullName")));
  checkForUpdates_ = new QPushButton(this);
  upgrade_ = new QPushButton(this);
  changePassword_ = new QPushButton(this);
  const struct {
    QPushButton* button;
    const char* name;
    const char* title;
    std::size_t limit;
  } buttons[] = {{checkForUpdates_, "mCheckForUpdates", "Check for Updates", 22},
                 {upgrade_, "mUpgradeButton", "Upgrade", 20},
                 {changePassword_, "mChangePasswordButton", "Change Password", 30}};
  for (const auto& b : buttons) {
    b.button->setObjectName(QString::fromUtf8(b.name));
    // The title is shortened to the button's limit, and the tooltip carries the full text.
    b.button->setText(qs(VDTabViewController::truncatedTitle(b.title, b.limit)));
    b.button->setToolTip(QString::fromUtf8(b.title));
  }
  auto* help = new QPushButton(QStringLiteral("Online Help"), this);
  help->setObjectName(QStringLiteral("onlineHelp"));
  header->addWidget(logo);
  header->addWidget(userName_);
  header->addStretch();
  header->addWidget(checkForUpdates_);
  header->addWidget(upgrade_);
  header->addWidget(changePassword_);
  header->addWidget(help);
  outer->addLayout(header);

  auto* body = new QHBoxLayout;
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("mTableView"));
  for (const std::string& title : VDTabViewController::titles()) list_->addItem(qs(title));
  list_->setFixedWidth(140);
  stack_ = new QStackedWidget(this);
  general_ = new GeneralTabWidget(stack_);
  exclude_ = new ExcludeTabWidget(stack_);
  advance_ = new AdvanceTabWidget(stack_);
  network_ = new NetworkTabWidget(stack_);
  // The order of the pages is the order of the list's rows, because showTab uses the row directly
  // as the page index. A tab added or moved here must change in VDTabViewController::titles() as
  // well.
  for (QWidget* tab : {static_cast<QWidget*>(general_), static_cast<QWidget*>(exclude_), static_cast<QWidget*>(advance_),
                       static_cast<QWidget*>(network_)})
    stack_->addWidget(tab);
  body->addWidget(list_);
  body->addWidget(stack_, 1);
  outer->addLayout(body, 1);
  outer->addWidget(version_);
  resize(720, 600);
  // Taken after the resize, so the full height given to the tab rules is 600 unless a size
  // constraint alters it.
  fullHeight_ = height();

  makeRules(host_.accountUserName());
  VDTabViewController::Options rules;
  rules.isZTSUser = [this] { return host_.isZTSUser(); };
  // Looks up `proxyRules_` at the time of the call, so it still works after makeRules has replaced
  // the proxy controller.
  rules.saveProxy = [this] { proxyRules_->saveSetting(); };
  rules.fullHeight = fullHeight_;
  rules.width = width();
  rules_ = std::make_unique<VDTabViewController>(std::move(rules), *this);

  // Connected before the first row is selected at the end of the constructor, so that the initial
  // selection passes through the tab rules like a click.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { rules_->tableViewSelectionChanged(row); });
  // For this button and the next two, a callback in the options takes precedence and the host is
  // the fallback.
  connect(upgrade_, &QPushButton::clicked, this, [this] {
    if (options_.upgrade) options_.upgrade();
    else host_.upgradeAccount();
  });
  connect(changePassword_, &QPushButton::clicked, this, [this] {
    if (options_.changePassword) options_.changePassword();
    else host_.changePassword();
  });
  connect(checkForUpdates_, &QPushButton::clicked, this, [this] {
    if (options_.checkForUpdates) options_.checkForUpdates();
    else host_.updateSoftware();
  });
  connect(logo, &QPushButton::clicked, this, [this] {
    openUrl(VDTabViewController::logoUrl(options_.webHost, DKLocalizedString("ApplicationURLShortName"),
                                         DKLocalizedString("ApplicationName")));
  });
  connect(help, &QPushButton::clicked, this, [this] { openUrl(VDTabViewController::onlineHelpUrl(options_.webHost)); });
  connect(network_->help, &QPushButton::clicked, this, [this] {
    // The click does nothing when the bundle has no such help page.
    if (const std::string page = platform::Bundle::main().pathForResource("help/proxy", "htm"); !page.empty()) openUrl(page);
  });
  network_->help->setToolTip(qs("This option helps you to set " + DKLocalizedString("ApplicationFullName") +
                               " to work if your computer connect through a proxy."));

  if (options_.notifications) {
    // Callbacks are delivered on the main queue, as the widgets and controllers require. A token
    // is kept only when the registration gave one, for removal in the destructor.
    auto observe = [this](const std::string& key, platform::DistributedNotificationCenter::Callback callback) {
      if (auto token = options_.notifications->observe(notificationName(key), std::move(callback), platform::DispatchQueue::main()))
        observers_.push_back(token);
    };
    observe("AddRemoveFileToExclude", [this](const auto& note) { excludeRules_->addRemoveFileToExclude(note.userInfo); });
    observe("MonitorTimeMachineFileBackup", [this](const auto&) { advanceRules_->loadTimeMachineBackupSet(); });
  }
  // The Advanced tab's rows follow the drives as they are mounted and unmounted.
  mountSource_ = platform::MountChangeSource::forTable(options_.mountTable);
  if (mountSource_) {
    // The kind of notifier must match how the source signals: a change reported as priority data
    // would not wake a Read notifier.
    mountNotifier_ = new QSocketNotifier(mountSource_->descriptor(),
                                         mountSource_->signalsPriority() ? QSocketNotifier::Exception : QSocketNotifier::Read, this);
    connect(mountNotifier_, &QSocketNotifier::activated, this, [this] {
      // Acknowledged before the folders are read, so that a mount arriving during the reload is
      // not acknowledged without having been seen.
      mountSource_->acknowledge();
      advanceRules_->loadTimeMachineBackupSet();
    });
  }
  // Comes last because the selection runs `rules_`, which may call back into the finished window.
  list_->setCurrentRow(0);
}

PreferencesWindow::~PreferencesWindow() {
  delete mountNotifier_;  // before the source whose descriptor it watches
  // The callbacks capture this window, so none may stay registered after it is gone.
  if (options_.notifications)
    for (auto token : observers_) options_.notifications->removeObserver(token);
}

// The options can supply other notice names; without them the name comes from the resource.
// Observing and posting both use this, so the two sides stay on the same names.
std::string PreferencesWindow::notificationName(const std::string& key) const {
  return options_.notificationName ? options_.notificationName(key) : DKLocalizedString(key);
}

// Creates all the tab controllers for one account. Nothing is loaded here; the caller runs the
// load methods. Each widget is given its new controller after the replacement, because the
// assignment destroys the one it pointed to.
void PreferencesWindow::makeRules(const std::string& account) {
  GeneralViewController::Options general;
  general.files = GeneralViewController::Files::fromResource(account);
  general.computerName = options_.computerName;
  general.applicationFullName = DKLocalizedString("ApplicationFullName");
  general.clock = options_.clock;
  // The replaced controller takes its update timer and its version-check flag with it.
  generalRules_ = std::make_unique<GeneralViewController>(std::move(general), options_.defaults, host_, *general_);
  general_->setRules(generalRules_.get());

  ExcludeViewController::Options exclude = ExcludeViewController::Options::fromResource();
  exclude.postName = notificationName("MainAppAddRemoveFileToExclude");
  excludeRules_ = std::make_unique<ExcludeViewController>(std::move(exclude), options_.defaults, host_, *exclude_);
  exclude_->setRules(excludeRules_.get());

  AdvanceViewController::Options advance = AdvanceViewController::Options::fromResource(account);
  advance.postName = notificationName("TimeMachineFileBackup");
  advance.folders = options_.timeMachineFolders;
  advanceRules_ = std::make_unique<AdvanceViewController>(std::move(advance), host_, *advance_);
  advance_->setRules(advanceRules_.get());

  networkRules_ = std::make_unique<NetworkViewController>(
      SettingsFiles::configured(platform::Paths::standardize(DKLocalizedString("DaemonPreferenceFilePath"))), host_, *network_);
  ProxyController::Options proxy;
  proxy.files = ProxyController::Files::fromResource();
  proxy.user = options_.user;
  proxy.systemProxy = options_.systemProxy;
  proxy.serviceHost = options_.serviceHost;
  proxy.alert = [this](const std::string& message) { host_.alert(message); };
  // Runs the function from the event loop, after the current handler has returned. With the window
  // as context, Qt drops the call if the window is destroyed first.
  proxy.later = [this](std::function<void()> f) { QTimer::singleShot(0, this, std::move(f)); };
  proxy.store = [this](const platform::PlistDict& keys) {
    host_.sendData(AccountSettingChange::proxy(host_.profileName(), host_.accountUserName(), keys).message());
    // True says only that the message was handed to the host. What the daemon stored is shown
    // later through showStoredSetting.
    return true;
  };
  proxyRules_ = std::make_unique<ProxyController>(std::move(proxy), *network_);
  network_->setRules(networkRules_.get(), proxyRules_.get());
}

// Text beginning with a slash is opened as a local file, which is how the bundled proxy help gets
// through; everything else is parsed as a URL.
void PreferencesWindow::openUrl(const std::string& url) const {
  if (options_.openUrl) options_.openUrl(url);
  else QDesktopServices::openUrl(url.starts_with('/') ? QUrl::fromLocalFile(qs(url)) : QUrl(qs(url)));
}

// Walks the whole tree below the widget but leaves the widget itself alone. Each descendant gets
// the same state whatever it had before, so a control that should differ has to be set again
// afterwards. Children that are not widgets, such as layouts, are skipped.
void PreferencesWindow::setSubViewsEnabled(QWidget& widget, bool enabled) {
  for (QObject* child : widget.children()) {
    auto* sub = qobject_cast<QWidget*>(child);
    if (!sub) continue;
    sub->setEnabled(enabled);
    setSubViewsEnabled(*sub, enabled);
    sub->update();
  }
}

// The flag is inverted: true disables the field. setComputerNameEnabled reaches the same control
// with the opposite sense, so the later call wins.
void PreferencesWindow::disableMpcName(bool disable) { general_->setFolderNameEnabled(!disable); }
void PreferencesWindow::multipleMacOptionsBtnForZTS() { general_->setFolderNameEditable(false); }
void PreferencesWindow::setComputerNameEnabled(bool enabled) { general_->setFolderNameEnabled(enabled); }
void PreferencesWindow::setComputerNameEditable(bool editable) { general_->folder->setReadOnly(!editable); }
void PreferencesWindow::setBatteryPercentage(long long percent) { general_->setBatteryLevel(static_cast<int>(percent)); }
std::string PreferencesWindow::batteryPercentageText() const { return std::to_string(general_->batteryPercent()); }
// Any value other than 0 counts as on.
void PreferencesWindow::setBatteryStatus(long long state) { general_->setBatteryState(state != 0); }
void PreferencesWindow::setBatteryToolTip(const std::string& text) { general_->setBatteryToolTip(text); }
// Sets the same level as setBatteryPercentage; neither call sends anything to the daemon from
// here.
void PreferencesWindow::setBatteryStatusCount(long long count) { general_->setBatteryLevel(static_cast<int>(count)); }

void PreferencesWindow::selectTab(int row) { list_->setCurrentRow(row); }
void PreferencesWindow::setTabListEnabled(bool enabled) { list_->setEnabled(enabled); }
// The Network tab is left out, so its limits and proxy settings keep their state when the account
// tabs are disabled.
void PreferencesWindow::setAccountTabsEnabled(bool enabled) {
  for (QWidget* tab : {static_cast<QWidget*>(general_), static_cast<QWidget*>(exclude_), static_cast<QWidget*>(advance_)})
    setSubViewsEnabled(*tab, enabled);
}

// Showing and hiding go through the tab rules, which use the upgrade methods further down. An
// empty tooltip keeps the one already set.
void PreferencesWindow::setUpgradeButton(bool shown, bool enabled, const std::string& toolTip) {
  if (shown) rules_->showUpgradeButton();
  else rules_->hideUpgradeButton();
  upgrade_->setEnabled(enabled);
  if (!toolTip.empty()) upgrade_->setToolTip(qs(toolTip));
}

void PreferencesWindow::showUserName(const std::string& name) {
  userName_->setText(qs(name));
  userName_->setVisible(!name.empty());
}

// The controllers are made first, so that each load below uses the current account's files. The
// General controller's loadPrefrences also writes to the stores, so this is more than a refresh of
// the controls. The window is fitted last, when the controls have their contents.
void PreferencesWindow::loadPreferences() {
  makeRules(host_.accountUserName());
  generalRules_->loadView();
  advanceRules_->loadPrefrences();
  excludeRules_->loadExcludeSet();
  generalRules_->loadPrefrences();
  networkRules_->loadPrefrences();
  proxyRules_->loadProxySettings();
  rules_->resizePreferenceWindow();
}

void PreferencesWindow::refreshGeneralView() { general_->update(); }

// Reloads only the part that the answer concerns. Continuous protection uses the narrow loader,
// since the full one would also save the tab. The battery case updates the account's settings and
// leaves the controls alone. Other names are ignored.
void PreferencesWindow::showStoredSetting(const std::string& setting) {
  using Setting = AccountSettingChange::Setting;
  if (setting == AccountSettingChange::nameOf(Setting::bandwidth)) networkRules_->loadPrefrences();
  else if (setting == AccountSettingChange::nameOf(Setting::continuousProtection)) generalRules_->loadContinuousProtection();
  else if (setting == AccountSettingChange::nameOf(Setting::battery)) generalRules_->batteryStored();
  else if (setting == AccountSettingChange::nameOf(Setting::proxy)) proxyRules_->loadProxySettings();
}

// Limits and backup folders may have changed while the window was hidden, so both are brought up
// to date before it appears. The limits are loaded again only if the file's time differs.
void PreferencesWindow::showPreferenceWindow() {
  networkRules_->updateBandwidthTrottle();
  advanceRules_->loadTimeMachineBackupSet();
  show();
  raise();
  activateWindow();
}

void PreferencesWindow::showNetworkSettingsWindow() {
  selectTab(3);
  showPreferenceWindow();
}

void PreferencesWindow::showTab(int row) { stack_->setCurrentIndex(row); }
// For calls from the tab rules. Without the blocker, setting the row would emit currentRowChanged
// and enter tableViewSelectionChanged again.
void PreferencesWindow::selectRow(int row) {
  const QSignalBlocker blocker(list_);
  list_->setCurrentRow(row);
}

// `dy` and `dh` are added to the present position and height, while `width` is absolute. At y 100
// and height 600, a `dy` of 0 and a `dh` of -200 leave the top at 100 and the height at 400.
void PreferencesWindow::resizeWindow(int dy, int dh, int width) {
  setGeometry(x(), y() + dy, width, height() + dh);
}

// Asks isHidden and not isVisible, which would be false for every button while the window itself
// is not on screen.
bool PreferencesWindow::upgradeVisible() const { return !upgrade_->isHidden(); }
void PreferencesWindow::setUpgradeVisible(bool visible) { upgrade_->setHidden(!visible); }
int PreferencesWindow::upgradeWidth() const { return upgrade_->width(); }
void PreferencesWindow::moveChangePassword(int) {
  // The header's layout places Change Password after a hidden Upgrade button by itself.
}

// Without an account the General, Exclude and Advanced steps are skipped. The Network controller
// makes its own account test, and the proxy setting is saved in either case.
void PreferencesWindow::storeSettings() {
  if (!host_.accountUserName().empty()) {
    generalRules_->loadPrefrences();
    excludeRules_->saveExcludePreference();
    advanceRules_->saveTimeMachineBackupSet();
  }
  networkRules_->savePreferences();
  proxyRules_->saveSetting();
}

// The settings are stored while the controls still hold their values, before the base class
// handles the close.
void PreferencesWindow::closeEvent(QCloseEvent* event) {
  storeSettings();
  QWidget::closeEvent(event);
}

// Saves at once, so the new name has a frame even if the window is never moved again.
void PreferencesWindow::setFrameAutosaveName(const std::string& name) {
  frameName_ = name;
  saveFrame();
}

// Until a name is set, moves and resizes store nothing. For "MainWindow" at 100, 80 with a size of
// 720 by 600, the key is "NSWindow Frame MainWindow" and the value "100 80 720 600": position
// first, then size.
void PreferencesWindow::saveFrame() const {
  if (frameName_.empty()) return;
  const QRect frame = geometry();
  QSettings().setValue(
      QStringLiteral("NSWindow Frame %1").arg(QString::fromStdString(frameName_)),
      QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

void PreferencesWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  saveFrame();
}

void PreferencesWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  saveFrame();
}

}  // namespace velmor::monitor
