#include "app/shell/MainControllerQuota.h"

#include <filesystem>

#include "app/quota/QuotaAlerts.h"
#include "app/quota/QuotaBar.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/Settings.h"
#include "common/foundation/User.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace mainquotadetail {

constexpr int kQuotaCacheId = 33;
constexpr int kLDBFolderId = 67;
constexpr int kLDBDetailsId = 68;
constexpr int kProxySettingsId = 94;

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

}  // namespace mainquotadetail

using namespace mainquotadetail;

MainControllerQuota::MainControllerQuota(Hooks hooks, std::optional<Requests> requests,
                                         std::shared_ptr<RecordDatabaseRequests> queue,
                                         std::shared_ptr<platform::Clock> clock)
    : hooks_(std::move(hooks)), queue_(std::move(queue)), clock_(std::move(clock)) {
  if (requests) {
    requestOptions_ = std::move(*requests);
  } else {
    auto& settings = Settings::shared();
    requestOptions_.scriptServer = settings.text("AccountScriptServer", "https://accounts.velmor.example");
    requestOptions_.mainWebHost = settings.text("ServiceMainWebHost", "www.velmor.example");
    requestOptions_.applicationHost = settings.text("ServiceApplicationHost", "app.velmor.example");
    requestOptions_.olderApplicationHost = settings.text("OlderServiceApplicationHost", "app.dunmeer.example");
    requestOptions_.utilityPath = DKLocalizedPath("ExecuterPathZTS");
    requestOptions_.proxyGate = [] { return DomainResponseHandler::isValidResponse(); };
  }
  if (!hooks_.trace) hooks_.trace = [](const std::string&) {};
  if (!hooks_.openURL) hooks_.openURL = [](const std::string&) {};
  requestOptions_.trace = hooks_.trace;
  requestOptions_.account = [this] { return requestAccount(); };
}

MainControllerQuota::~MainControllerQuota() {
  if (QuotaBar* bar = hooks_.bar ? hooks_.bar() : nullptr) bar->setHost(nullptr);
}

void MainControllerQuota::ensureAccount() {
  const std::string& user = hooks_.account().UserName;
  QuotaBar* bar = hooks_.bar ? hooks_.bar() : nullptr;
  if (state_ && user == accountName_ && (requests_ || !bar)) return;
  if (!state_ || user != accountName_) {
    requests_.reset();
    accountName_ = user;
    state_ = std::make_unique<QuotaState>(QuotaState::Paths{hooks_.filePath(kQuotaCacheId), hooks_.filePath(kLDBDetailsId)},
                                          weak_from_this(), queue_, clock_);
    if (bar) bar->clearStoredFigures();
  }
  if (bar) {
    bar->setHost(this);
    bar->setClock(clock_);
    if (requestOptions_.proxySettingsFile.empty()) requestOptions_.proxySettingsFile = hooks_.filePath(kProxySettingsId);
    requests_ = std::make_unique<QuotaRequests>(requestOptions_, *bar, *state_);
  }
}

QuotaRequests::Account MainControllerQuota::requestAccount() const {
  const AccountRecord& record = hooks_.account();
  QuotaRequests::Account a;
  a.userName = record.UserName;
  a.password = record.Password;
  a.storageService = record.isZTS;
  a.privateCloud = record.isZTS && DKUtility::isPrivateCloud();
  a.webServerIP = record.WebServerIP;
  a.server1 = record.Server1Name;
  if (a.privateCloud) {
    const auto port = DKUtility::getZTSWebSrvPort();
    a.webHost = port ? DKUtility::getWebSvrIP(record.WebServerIP) + ":" + *port : User::sharedUser().webServerAddress();
  }
  return a;
}

QuotaCache::Figures MainControllerQuota::figuresOf(const platform::PlistDict& sizes) {
  const auto value = [&sizes](const char* key) {
    const auto it = sizes.find(key);
    return QuotaCache::quotaNumber(it == sizes.end() ? nullptr : &it->second);
  };
  return {value(QuotaCache::kTotalKey), value(QuotaCache::kUsedKey)};
}

// --- QuotaDisplay ---

void MainControllerQuota::setQuotaLabel(const std::string& text) {
  if (QuotaBar* bar = hooks_.bar()) bar->setQuotaLabel(text);
}

void MainControllerQuota::setQuotaBar(double percent) { setQuotaPercentage(static_cast<int>(percent)); }

void MainControllerQuota::updateQuotaDetails(const platform::PlistDict& sizes) {
  ensureAccount();
  state_->updateQuotaDetails(figuresOf(sizes));
}

void MainControllerQuota::updateQuotaDetailsForRsync(const platform::PlistDict& sizes) {
  ensureAccount();
  state_->updateQuotaDetailsForRsync(figuresOf(sizes));
}

void MainControllerQuota::startQuotaDisplay(bool storageService) {
  ensureAccount();
  state_->stopRedrawTimer();
  const AccountRecord& record = hooks_.account();
  if (QuotaBar* bar = hooks_.bar())
    bar->setButtonFrameAccordingToUserType(AccountRecord::accountKind(hooks_.accountDetails()), storageService,
                                           storageService && DKUtility::isPrivateCloud());
  if (storageService) {
    hooks_.trace("Quota of " + record.UserName + " asked of the storage service");
    if (requests_) requests_->calQuota("");
    return;
  }
  state_->loadQuotaDetails();
  state_->startRedrawTimer();
}

void MainControllerQuota::refreshAfterBackup() {
  ensureAccount();
  if (!hooks_.account().isZTS || !requests_) return;
  hooks_.trace("Quota of " + hooks_.account().UserName + " asked again after a backup");
  if (QuotaBar* bar = hooks_.bar()) bar->setQuotaSpinnerVisible(true);
  requests_->calQuota("");
}

void MainControllerQuota::stopQuotaDisplay() {
  if (state_) state_->stopRedrawTimer();
}

// --- QuotaStateHost ---

void MainControllerQuota::setQuotaPercentage(int percent) {
  if (QuotaBar* bar = hooks_.bar()) bar->setQuotaPercentage(percent);
}

void MainControllerQuota::setQuotaSpinnerVisible(bool visible) {
  if (QuotaBar* bar = hooks_.bar()) bar->setQuotaSpinnerVisible(visible);
}

void MainControllerQuota::setLDBDownloadingFromServer(bool downloading) {
  if (QuotaBar* bar = hooks_.bar()) bar->setMIsLDBDownloadingFromServer(downloading);
}

void MainControllerQuota::startRsyncQuotaRequest() {
  ensureAccount();
  if (requests_) requests_->callRsyncQuotaCalcultaion();
}

bool MainControllerQuota::showQuotaExceededAlert() {
  if (hooks_.askWithoutPanel)
    return hooks_.askWithoutPanel(QuotaAlerts::exceededMessage(),
                                  {DKLocalizedString("Upgrade"), DKLocalizedString("Continue")}) == 1;
  const auto panel = QuotaAlerts::exceededPanel();
  return QuotaAlerts::show(*panel, QuotaAlerts::exceededMessage(), QuotaAlerts::exceededTitle(), true) == 1;
}

void MainControllerQuota::upgrade() {
  ensureAccount();
  if (requests_) requests_->upgrade();
}

std::string MainControllerQuota::accountWebServer() const {
  const std::string& server = hooks_.account().Server1Name;
  return server == requestOptions_.mainWebHost ? requestOptions_.applicationHost : server;
}

bool MainControllerQuota::isServiceHost(const std::string& host) const {
  return HttpContext::current().isPinnedHost(host);
}

void MainControllerQuota::drawUtilityFigures(const std::string& totalBytes, const std::string& usedBytes) {
  if (QuotaBar* bar = hooks_.bar())
    bar->ZTSQuotaCalculationDidFinishSuccessfully("", {{"totalquota", totalBytes}, {"usedquota", usedBytes}});
}

void MainControllerQuota::setUpgradeButtonEnabled(bool enabled, const std::string& toolTip) {
  if (QuotaBar* bar = hooks_.bar()) {
    bar->mUpgradeButton()->setEnabled(enabled);
    bar->mUpgradeButton()->setToolTip(QString::fromStdString(toolTip));
  }
}

std::optional<double> MainControllerQuota::recordDatabaseUsedBytes(const std::optional<std::string>& subaccountPath) {
  const std::string folder = hooks_.filePath(kLDBFolderId);
  if (folder.empty()) return std::nullopt;
  const std::string& user = hooks_.account().UserName;
  std::string error;
  const double bytes =
      VDDatabaseWrapper().usedQuotaForUser(user, folder, user, subaccountPath.value_or(""), false, &error);
  if (!error.empty()) {
    hooks_.trace("The record database's size is not known: " + error);
    return std::nullopt;
  }
  return bytes;
}

std::string MainControllerQuota::planText() const {
  const std::string path = platform::format(DKLocalizedPath("PlanFilePath"), hooks_.account().UserName);
  return trimmed(platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes).value_or(""));
}

std::string MainControllerQuota::accountTypeText() const {
  const std::string path = platform::format(DKLocalizedPath("AccountTypeFilePath"), hooks_.account().UserName);
  return trimmed(platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes).value_or(""));
}

// --- QuotaBarHost ---

void MainControllerQuota::calQuota(const std::string& commandType) {
  ensureAccount();
  if (requests_) requests_->calQuota(commandType);
}

void MainControllerQuota::CGIQUotaCall() {
  ensureAccount();
  if (requests_) requests_->CGIQUotaCall();
}

void MainControllerQuota::updateQuotaDetails(const QuotaCache::Figures& figures) {
  ensureAccount();
  state_->updateQuotaDetails(figures);
}

void MainControllerQuota::storeQuotaFigures(const QuotaCache::Figures& figures) {
  const std::string& account = hooks_.account().UserName;
  if (account.empty() || !hooks_.sendToDaemon || !hooks_.profileName) return;
  hooks_.sendToDaemon(
      AccountSettingChange::quota(hooks_.profileName(), account, figures.totalMB, figures.usedMB).message());
}

std::optional<QuotaCache::Figures> MainControllerQuota::cachedQuotaDetails() const {
  // The figures sent last stand for the cache until the daemon has stored them.
  if (state_)
    if (auto figures = state_->cachedFigures()) return figures;
  // A cache without figures reads as its defaults.
  const std::string path = hooks_.filePath(kQuotaCacheId);
  if (!QuotaCache::hasFigures(path)) return std::nullopt;
  return QuotaCache::read(path);
}

void MainControllerQuota::displayQuotaExceedMessage() {
  ensureAccount();
  state_->displayQuotaExceedMessage();
}

QuotaAccountKind MainControllerQuota::quotaAccountKind() const {
  const AccountRecord& record = hooks_.account();
  return {record.accountPlanType, record.isSubAccount, record.isZTS, record.isBusiness};
}

bool MainControllerQuota::isJobInProgress() const { return state_ && state_->isJobInProgress(); }

bool MainControllerQuota::isLDBOperationInProgress() const {
  return state_ && state_->ldbDetailForKey(QuotaBar::kLDBOperationKey).value_or(false);
}

void MainControllerQuota::setLDBDetail(bool value, const std::string& key) {
  ensureAccount();
  state_->setLDBDetail(value, key);
}

void MainControllerQuota::notifyDaemonOfRecalculation() {
  if (queue_) queue_->notifyDaemonWithOpCode("quta", std::nullopt);
}

}  // namespace velmor::app
