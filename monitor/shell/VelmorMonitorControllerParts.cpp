// The controller's parts for the quota image, continuous protection and the log window: how each is given
// the account's files and the controller's panels.
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <QDesktopServices>
#include <QUrl>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/Settings.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxyController.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/widgets/LocaleTimes.h"
#include "monitor/shell/VelmorMonitorController.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace controller_detail {
std::string textOf(const platform::PlistDict& dict, const char* key);
}  // namespace controller_detail

void VelmorMonitorController::makeQuotaImage() {
  QuotaImage::Host host;
  host.quotaFile = [this]() -> std::optional<platform::PlistDict> {
    const std::string path = resourcePath("UserDetailsPath");
    const std::string velmorUser = account();
    if (path.empty() || velmorUser.empty()) return std::nullopt;
    return platform::PropertyList::readDictionary(platform::Paths::standardize(platform::format(path, velmorUser)));
  };
  host.state = &state_;
  host.scheduledJobInProgress = [this] { return scheduler_->isScheduleBackupInProgress(); };
  host.scheduleOperationType = [this] { return scheduler_->scheduleOperationType(); };
  host.schedulesState = [this] {
    return platform::SecureFile::readAll(options_.files.schedulesStateFile,
                                         platform::SecureFile::kSmallFileBytes)
        .value_or(std::string());
  };
  host.nextScheduleTime = [this]() -> std::optional<std::string> {
    const auto details = readLoginDetails();
    if (!details) return std::nullopt;
    const auto next = scheduler_->getNextScheduleForUser(controller_detail::textOf(*details, "Username"));
    if (!next) return std::nullopt;
    return widgets::LocaleTimes::dateTime(next->scheduleTime());
  };
  host.showsPauseImage = [this] { return statusItem_->imageKey().find("PauseMenuIcon") != std::string::npos; };
  host.setIconState = [this](int state) { setStatusMenuIconForState(state); };
  host.setToolTip = [this](const std::string& text) { setStatusMenuToolTipWithMessage(text); };
  host.applicationFullName = options_.texts.applicationFullName;
  quotaImage_ = std::make_unique<QuotaImage>(std::move(host), options_.clock);
}

std::string VelmorMonitorController::updateFolder() const {
  const std::string updates = resourcePath("UpdateFolder");
  return updates.empty() ? updates : platform::Paths::standardize(platform::format(updates, options_.homeFolder));
}

std::string VelmorMonitorController::updateDateFile() const {
  // The user's own file beside the update folder: the monitor may not write the machine's root folder.
  const std::string folder = updateFolder();
  return folder.empty() ? folder : platform::Paths::join(platform::Paths::parent(folder), "updatedate.xml");
}

void VelmorMonitorController::makeUpdater() {
  MonitorUpdater::Options o;
  o.dateFile = updateDateFile();
  o.updateFolder = updateFolder();
  o.state = &state_;
  auto& settings = Settings::shared();
  o.versionHost = settings.text("AccountWebServiceHost", "");
  o.downloadHost = settings.text("UpdateDownloadHost", "");
  o.signingPublicKey = settings.text("UpdateSigningPublicKey");
  if (o.signingPublicKey && o.signingPublicKey->empty()) o.signingPublicKey.reset();
  o.applicationName = resourcePath("checkForLatestVersion");
  if (o.applicationName.empty()) {
    // The daemon asks for the setup name under the same name.
    for (char c : options_.texts.applicationFullName)
      if (c != ' ') o.applicationName += c;
    o.applicationName += "forMac";
  }
  o.bundleVersion = options_.bundleVersion.empty() ? resource("CFBundleVersion") : options_.bundleVersion;
  o.applicationFullName = options_.texts.applicationFullName;
  o.clock = options_.clock;
  o.trace = [this](const std::string& line) { trace(line); };
  o.displayWindowWithAlertMsg = [this](const std::string& text) { displayWindowWithAlertMsg(text); };
  o.question = [this](const std::string& message) { return runPanel(message, "Yes", std::string("No")) == 1; };
  o.openUrl = [this](const std::string& url) { openUrl(url); };
  updater_ = std::make_unique<MonitorUpdater>(std::move(o));
}

void VelmorMonitorController::openUrl(const std::string& url) {
  if (options_.openUrl) {
    options_.openUrl(url);
    return;
  }
  if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) trace("The page could not be opened\n");
}

DisplayMessages& VelmorMonitorController::displayMessages() {
  if (!displayMessages_) {
    DisplayWindow::Requests requests;
    requests.viewLogs = [this] { didClickViewLogs(); };
    requests.upgradeAccount = [this] {
      if (const auto details = readLoginDetails()) {
        const auto it = details->find("Username");
        if (it != details->end()) pages_->open(SignedInPages::Page::kUpgrade, it->second.stringValue());
      }
    };
    displayMessages_ = std::make_unique<DisplayMessages>(options_.clock, std::move(requests));
  }
  return *displayMessages_;
}

void VelmorMonitorController::displayMessage(const platform::PlistDict& message, const std::string& title) {
  displayMessages().displayMessage(message, title, QPixmap());
}

void VelmorMonitorController::openLogfile() {
  // The job's own log when the person may read it, by the desktop's opener; else the log window.
  const std::string path = dispatch_.sessionLogScheduledBackup();
  if (!path.empty() && ::access(path.c_str(), R_OK) == 0) {
    const std::string url = QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
    if (options_.openUrl) {
      options_.openUrl(url);
      return;
    }
    if (QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) return;
    trace("The job's log could not be opened\n");
  } else if (!path.empty()) {
    trace("The job's log " + path + " cannot be read; the log window shows instead\n");
  }
  viewSessionLog();
}

void VelmorMonitorController::didClickViewLogs() {
  if (!sessionLogs_) {
    // The desktop's editor first; the plain log viewer when it cannot open the file.
    sessionLogs_ = std::make_unique<SessionLogWindow>(
        platform::Paths::standardize(resource("SessionLogsFolderPath")), [this](const std::string& path) {
          if (options_.openUrl) {
            options_.openUrl(QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString());
            return true;
          }
          return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
        });
  }
  sessionLogs_->didClickViewLogs();
}

void VelmorMonitorController::makeNotices() {
  ServerNotices::Options o;
  o.lastPollFile = [this] {
    const std::string format = resourcePath("NotificationFilePath");
    const std::string velmorUser = account();
    return format.empty() || velmorUser.empty() ? std::string()
                                                : platform::Paths::standardize(platform::format(format, velmorUser));
  };
  o.host = Settings::shared().text("NotificationServiceHost", "");
  // The storage service's accounts sign in with their own name and password.
  o.credentials = [this]() -> std::optional<std::pair<std::string, std::string>> {
    const auto details = readLoginDetails();
    if (!details) return std::nullopt;
    auto it = details->find("isZTS");
    const bool storage = it != details->end() && it->second.boolValue(false);
    const std::string name = controller_detail::textOf(*details, storage ? "Username" : "VelmorUsername");
    const auto password = LoginSecrets().secret(state_.loggedInProfile, name, storage ? "Password" : "VelmorPassword", &*details);
    if (name.empty() || !password) return std::nullopt;
    return std::make_pair(name, *password);
  };
  o.clock = options_.clock;
  o.showNotice = [this](const NoticePoll::Notice& notice) {
    if (!promotion_) promotion_ = std::make_unique<PromotionWindow>([this](const std::string& url) { openUrl(url); });
    PromotionWindow::Account shown;
    shown.userName = account();
    if (const auto file = quotaImage_->quotaFile())
      if (const auto figures = QuotaStatus::figuresOf(*file)) {
        auto bytes = [](double mb) { return static_cast<std::uint64_t>(std::max(0.0, mb) * 1024 * 1024); };
        shown.usedQuota = DKUtility::quotaUsedFormatedSizeAsString(bytes(figures->usedMB));
        shown.totalQuota = DKUtility::quotaUsedFormatedSizeAsString(bytes(figures->totalMB));
        shown.percentage = static_cast<int>(std::ceil(std::max(0.0, figures->usedMB) * 100 / figures->totalMB));
      }
    if (auto* status = statusWindow_->window()) status->hide();
    promotion_->displayDesktopNotificationWithData(shown, notice);
  };
  o.noNotice = [this] {
    if (!state_.mIsBusinessUser) statusWindow_->resetUpgradeButtonChangesForNonBusinessUser();
  };
  o.trace = [this](const std::string& line) { trace(line); };
  notices_ = std::make_unique<ServerNotices>(std::move(o));
}

void VelmorMonitorController::makeHints() {
  TrayPopover::Options o;
  o.clock = options_.clock;
  o.iconGeometry = [this] { return statusItem_->tray().geometry(); };
  const std::string title = options_.texts.applicationFullName;
  o.notify = options_.notify ? options_.notify : [title](const std::string& text, int expiry) {
    return TrayPopover::notifyDesktop(title, text, expiry);
  };
  o.closeNotification = options_.closeNotification
                            ? options_.closeNotification
                            : [](std::uint32_t id) { TrayPopover::closeDesktopNotification(id); };
  popover_ = std::make_unique<TrayPopover>(std::move(o));
}

void VelmorMonitorController::showTrayHelp() {
  const std::string marker = resourcePath("InstallForTrayInfoPath");
  if (marker.empty()) return;
  std::string language = "en";
  if (const auto languages = defaults_->objectForKey("AppleLanguages"); languages && languages->asArray() &&
                                                                          !languages->asArray()->empty())
    language = languages->asArray()->front().stringValue();
  if (!trayHelp_) trayHelp_ = std::make_unique<TrayHelp>(options_.clock);
  trayHelp_->showTrayHelp(platform::Paths::standardize(marker), statusItem_->tray().geometry(), language);
}

void VelmorMonitorController::makeProtectionSwitch() {
  ContinuousProtectionSwitch::Files files{resourcePath("CDPFilePath"), resourcePath("lockDetailsPath"),
                                          resourcePath("MagicFile"), resourcePath("UserInfoPath")};
  ContinuousProtectionSwitch::Ui ui;
  ui.panel = [this](const std::string& message, const std::string& defaultTitle,
                    const std::optional<std::string>& alternate) { return runPanel(message, defaultTitle, alternate); };
  ui.question = [this](const std::string&, const std::string& message) {
    return runPanel(message, "Yes", std::string("No")) == 1;
  };
  ui.displayWindowWithAlertMsg = [this](const std::string& text) { displayWindowWithAlertMsg(text); };
  ui.postLoadPreferences = [this] { postNotification("LoadPreferences"); };
  ui.trace = [this](const std::string& line) { trace(line); };
  ContinuousProtectionSwitch::Account account;
  account.loginDetails = [this] { return readLoginDetails(); };
  account.previouslyLoggedInUser = [this] { return state_.mPreviouslyLoggedInUser; };
  account.consoleUserName = [this] { return state_.loggedInProfile; };
  account.applicationFullName = options_.texts.applicationFullName;
  protection_ = std::make_unique<ContinuousProtectionSwitch>(
      std::move(files), std::move(ui), std::move(account), *statusItem_->item(kProtectionItemTag),
      [this](const nlohmann::json& message, int tag) { return sendData(message, tag); });
}

void VelmorMonitorController::receivelogNotification(const nlohmann::json& row) {
  logView_->receivelogNotification(row);
  if (logWindow_) logWindow_->receivelogNotification(row);
}

void VelmorMonitorController::removeInprogressLog() {
  logView_->removeInprogressLog();
  if (logWindow_) logWindow_->removeInprogressLog();
}

void VelmorMonitorController::deleteLogFromRemote(const nlohmann::json& logFile, const nlohmann::json& operation) {
  // The viewer drops the record (its files go only from inside the session-log folder); the files of a
  // record it does not list go by the name alone.
  if (!logWindow_ || !logWindow_->deleteLogFromRemote(logFile, operation)) logView_->deleteLogFromRemote(logFile, operation);
}

void VelmorMonitorController::viewSessionLog() {
  if (logWindow_) logWindow_->viewSessionLog();
}

void VelmorMonitorController::makeStatusWindow() {
  StatusWindowCommands::Files files;
  files.account = {resourcePath("UserDetailsPath"), resourcePath("PlanFilePath"), resourcePath("AccountTypeFilePath"),
                   resourcePath("UserInfoPath"), options_.loginDetailsPath};
  files.cancelledMarker = resourcePath("CancelledAccountInfoPath");
  files.schedulesState = options_.files.schedulesStateFile;
  files.storageMarker = resourcePath("ZtsUserDetails");
  StatusWindowCommands::Host host;
  host.loginDetails = [this] { return readLoginDetails(); };
  host.nextScheduleTime = [this](const std::string& name) -> std::optional<std::string> {
    const auto next = scheduler_->getNextScheduleForUser(name);
    if (!next) return std::nullopt;
    return widgets::LocaleTimes::dateTime(next->scheduleTime());
  };
  host.scheduledJobRuns = [this](const std::string& name) {
    return scheduler_->isScheduleBackupInProgressForUser(name + ": " + state_.loggedInProfile);
  };
  host.businessUser = [this] { return state_.mIsBusinessUser; };
  host.displayWindowWithAlertMsg = [this](const std::string& text) { displayWindowWithAlertMsg(text); };
  // One of the two shows at a time: the status window hides the promotion window, and the other way round.
  host.windowShown = [this] {
    if (promotion_) promotion_->hideForStatusWindow();
  };
  host.trace = [this](const std::string& line) { trace(line); };
  host.actions.openUrl = [this](const std::string& url) { openUrl(url); };
  host.actions.openLogs = [this] { openLogfile(); };
  host.actions.fetchQuota = [this](const std::string& name) { quotaCalculation_->calculate(name); };
  host.actions.upgradeAccount = [this](const std::string& name) { pages_->open(SignedInPages::Page::kUpgrade, name); };
  host.accountWebHost = Settings::shared().text("AccountWebServiceHost", "");
  host.applicationFullName = options_.texts.applicationFullName;
  statusWindow_ = std::make_unique<StatusWindowCommands>(std::move(files), std::move(host));

  MonitorHelp::Host helpHost;
  helpHost.openUrl = [this](const std::string& url) { openUrl(url); };
  helpHost.trace = [this](const std::string& line) { trace(line); };
  helpHost.isServiceHost = [](const std::string& name) { return HttpContext::current().isPinnedHost(name); };
  help_ = std::make_unique<MonitorHelp>(platform::Bundle::main().resourceDirectory(),
                                        Settings::shared().text("OnlineHelpHost", ""), std::move(helpHost));
}

void VelmorMonitorController::makeSignedInPages() {
  SignedInPages::Hosts hosts;
  auto& settings = Settings::shared();
  hosts.accountWebHost = settings.text("AccountWebServiceHost", "");
  hosts.publicWebSite = QUrl(QString::fromStdString(settings.text("ServiceWebSite", ""))).host().toStdString();
  hosts.mainWebHost = settings.text("ServiceMainWebHost", hosts.publicWebSite);
  hosts.alternateScriptHost = settings.text("StorageAccountHost", hosts.mainWebHost);
  SignedInPages::Host host;
  host.loginDetails = [this](const std::string& name) { return name.empty() ? readLoginDetails() : loginDetailsOf(name); };
  host.password = [this](const platform::PlistDict& details, bool storage) {
    const std::string name = controller_detail::textOf(details, storage ? "Username" : "VelmorUsername");
    return LoginSecrets().secret(state_.loggedInProfile, name, storage ? "Password" : "VelmorPassword", &details);
  };
  host.isDisconnected = [this](const std::string& name) {
    const std::string format = resourcePath("UserDisconnectedInfoPath");
    return !format.empty() && !name.empty() &&
           std::filesystem::exists(platform::Paths::standardize(platform::format(format, name)));
  };
  host.applicationRuns = [this] { return applicationRuns(); };
  host.proxyCheck = [] { return DomainResponseHandler::isValidResponse(); };
  host.isServiceHost = [](const std::string& name) { return HttpContext::current().isPinnedHost(name); };
  host.post = options_.postForm ? options_.postForm : SignedInPages::scriptConnectionPost();
  host.openUrl = [this](const std::string& url) { openUrl(url); };
  host.trace = [this](const std::string& line) { trace(line); };
  pages_ = std::make_unique<SignedInPages>(std::move(hosts), std::move(host));
}

std::optional<platform::PlistDict> VelmorMonitorController::loginDetailsOf(const std::string& account) const {
  const std::string format = resourcePath("LoginDetailsFilePath");
  if (format.empty() || account.empty()) return std::nullopt;
  return platform::PropertyList::readDictionary(platform::Paths::standardize(platform::format(format, account)));
}

void VelmorMonitorController::makeQuotaCalculation() {
  QuotaCalculation::Options o;
  o.executable = resourcePath("ExecuterPathZTS");
  o.runFolder = options_.homeFolder + "/.local/share/velmor/run";
  o.loginDetails = [this](const std::string& name) { return loginDetailsOf(name); };
  auto secret = [this](const platform::PlistDict& details, const char* key) {
    return LoginSecrets().secret(state_.loggedInProfile, controller_detail::textOf(details, "Username"), key, &details);
  };
  o.encodedPassword = [secret](const platform::PlistDict& details) { return secret(details, "EPassword"); };
  o.clearPassword = [secret](const platform::PlistDict& details) { return secret(details, "Password"); };
  o.encodePrefix = resourcePath("StringEncodePrefix");
  // The stored encoded key, else the account's key file (its encoded variant when the sign-in made one).
  o.privateKey = [this, secret](const platform::PlistDict& details) {
    auto key = secret(details, "encpvtkey");
    if (!key && helpers_)
      key = helpers_->privateKeyValueForUser(controller_detail::textOf(details, "Username"), &details);
    return key;
  };
  o.port = [this] { return DKUtility::getZTSSrvPort(state_.loggedInProfile); };
  const std::string proxyFile = resourcePath("ProxySetting");
  auto proxy = [proxyFile] {
    return ProxyController::initWithProxySettingFilePath(
        proxyFile.empty() ? std::nullopt : std::optional<std::string>(platform::Paths::standardize(proxyFile)));
  };
  o.proxyArgument = [proxy] { return proxy().proxyArgument(); };
  o.proxyEnvironment = [proxy] { return proxy().proxyEnvironment(); };
  o.onSuccess = [this](const QuotaCalculation::Result& result) {
    statusWindow_->quotaCalculationFinished(result.usedquota, result.totalquota);
  };
  o.onFailure = [this](const std::optional<std::string>&) { statusWindow_->quotaCalculationFailed(); };
  o.trace = [this](const std::string& line) { trace(line); };
  quotaCalculation_ = std::make_unique<QuotaCalculation>(std::move(o));
}

}  // namespace velmor::monitor
