#include "app/quota/QuotaRequests.h"

#include "common/foundation/DKLocalizedString.h"

namespace velmor::app {

QuotaRequests::QuotaRequests(Options options, QuotaBar& bar, QuotaState& state)
    : options_(std::move(options)),
      bar_(bar),
      state_(state),
      rest_(options_.executor),
      script_({options_.scriptServer, options_.proxyGate, options_.executor}),
      rsync_(options_.executor),
      token_(options_.executor) {
  if (!options_.proxyGate) options_.proxyGate = [] { return true; };
  if (!options_.trace) options_.trace = [](const std::string&) {};
  rest_.setDelegate(&bar_);
  script_.setDelegate(&bar_);
}

std::string QuotaRequests::applicationHostOf(const std::string& host) {
  for (const char* label : {"www", "web"})
    if (host.starts_with(label)) return "app" + host.substr(3);
  return host;
}

void QuotaRequests::calQuota(const std::string& commandType) {
  const Account account = options_.account();
  bar_.clearForRequest(account.privateCloud);
  if (account.privateCloud) {
    rest_.calculateQuota({account.userName, account.password, account.webHost});
    return;
  }
  utility_ = ZTSQuotaController::create();
  utility_->setExecutorPath(options_.utilityPath);
  if (!options_.proxySettingsFile.empty()) utility_->setProxyObjectWithSettingsFile(options_.proxySettingsFile);
  utility_->setCommandType(commandType);
  utility_->setDelegate(bar_.utilityDelegate());
  utility_->runCalQuota();
}

void QuotaRequests::CGIQUotaCall() {
  if (script_.isRunning()) return;
  const Account account = options_.account();
  script_.runCalQuota(account.userName, account.password);
}

void QuotaRequests::callRsyncQuotaCalcultaion() {
  if (!options_.proxyGate()) {
    options_.trace("Proxy Failure: quota calculation script failed.");
    bar_.setQuotaSpinnerVisible(false);
    return;
  }
  const Account account = options_.account();
  rsync_.post("https://" + applicationHostOf(account.webServerIP) + "/cgi-bin/recalculate_mac.cgi",
              QuotaScriptRequest::formBody({{"USER", account.userName}, {"PASSWD", account.password}}),
              kRsyncQuotaTimeout, [this](std::optional<std::string> data, std::optional<HttpError>) {
                if (data)
                  state_.rsyncQuotaReply(*data);
                else
                  state_.rsyncQuotaFailed();
              });
}

void QuotaRequests::upgrade() {
  if (!options_.proxyGate()) {
    options_.trace("Proxy Failure: get access token script failure");
    return;
  }
  const Account account = options_.account();
  std::string address;
  if (account.storageService) {
    std::string host = account.server1 == options_.mainWebHost ? options_.applicationHost : account.server1;
    if (host.starts_with("www")) host = applicationHostOf(host);
    address = "https://" + host + "/rurodirize/desktop/getToken";
  } else {
    address = "https://" + options_.olderApplicationHost + "/ridodura/desktop/getToken";
  }
  token_.post(address,
              QuotaScriptRequest::formBody({{"uid", account.userName}, {"pwd", account.password}}) + "&op_type=upgrade",
              kTokenTimeout, [this](std::optional<std::string> data, std::optional<HttpError> error) {
                if (data) return state_.upgradeTokenReply(*data);
                options_.trace("Sync Quota call Error : " + (error ? error->description : std::string()));
              });
}

}  // namespace velmor::app
