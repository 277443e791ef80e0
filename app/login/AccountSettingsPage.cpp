#include "app/login/AccountSettingsPage.h"

#include <QUrl>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/ScriptURLConnection.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"

namespace velmor::app {

struct AccountSettingsPage::Request : ScriptURLConnectionDelegate {
  std::unique_ptr<ScriptURLConnection> connection;
  std::function<void(std::optional<std::string>)> onAnswer;
  void connectionDidReceivedData(const std::string& data, ScriptURLConnection&) override {
    if (auto answer = onAnswer) answer(data);
  }
  void connectionFailedWithError(const HttpError&, ScriptURLConnection&) override {
    if (auto answer = onAnswer) answer(std::nullopt);
  }
};

namespace settings_page_detail {

std::string textOf(const platform::PlistDict& record, const std::string& key) {
  const auto it = record.find(key);
  return it != record.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// An https address on a plain host[:port]; empty when the host is not one.
std::string httpsAddress(const std::string& host, const std::string& pathAndQuery) {
  if (host.empty() || host.find_first_of("/?#@ \t\r\n") != std::string::npos) return {};
  const QUrl url(QString::fromStdString("https://" + host + pathAndQuery), QUrl::StrictMode);
  return url.isValid() && !url.host().isEmpty() ? "https://" + host + pathAndQuery : std::string();
}

}  // namespace settings_page_detail

using namespace settings_page_detail;

std::string AccountSettingsPage::appHost(std::string host) {
  if (host.rfind("www", 0) == 0) host.replace(0, 3, "app");
  return host;
}

AccountSettingsPage::AccountSettingsPage(Options options) : options_(std::move(options)) {
  if (!options_.post)
    options_.post = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
  if (!options_.trace)
    options_.trace = [](const std::string& line) {
      DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
    };
}

AccountSettingsPage::~AccountSettingsPage() {
  if (!request_) return;
  request_->onAnswer = nullptr;  // an answer already on its way finds no one
  if (request_->connection) request_->connection->stopLoading();
}

std::string AccountSettingsPage::tokenHost(const platform::PlistDict& user, bool page) const {
  const std::string storageHost = textOf(user, textOf(user, "DunmeerUserName"));
  const bool mainHost = !storageHost.empty() && storageHost == options_.mainWebHost;
  if (page) return mainHost ? options_.alternativeWebHost : textOf(user, "jspsrvr");
  return appHost(mainHost ? options_.storageAccountHost : textOf(user, "jspsrvr"));
}

bool AccountSettingsPage::showAccountSettings() {
  if (!(options_.proxyCheck ? options_.proxyCheck() : DomainResponseHandler::isValidResponse())) {
    options_.trace("Proxy Failure: get access token script failure");
    return false;
  }
  const auto stored = platform::PropertyList::readFile(options_.lastLoginDetailsPath);
  const platform::PlistDict details = stored && stored->isDict() ? *stored->asDict() : platform::PlistDict{};
  const std::string name = textOf(details, "Username");
  std::optional<std::string> password;
  if (!name.empty() && options_.secrets) {
    password = options_.secrets->secret(options_.localUser, name, "VelmorPassword", &details);
    if (!password) password = options_.secrets->secret(options_.localUser, name, "Password", &details);
  }
  if (!password) {
    options_.trace("Account settings: no stored sign-in");
    return false;
  }
  const auto zts = details.find("isZTS");
  zts_ = zts != details.end() && zts->second.boolValue();
  user_ = options_.userDetails ? options_.userDetails() : platform::PlistDict{};
  const std::string url =
      zts_ ? httpsAddress(tokenHost(user_, false), kTokenPath) : httpsAddress(options_.olderAccountHost, kOlderTokenPath);
  if (url.empty()) {
    options_.trace("Account settings: the account has no web server");
    return false;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = "uid=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(name) +
                 "&pwd=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(*password) + "&op_type=account";
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("Cache-Control", "no-cache");
  if (request_ && request_->connection) request_->connection->stopLoading();
  auto next = std::make_shared<Request>();
  next->connection = ScriptURLConnection::initWithRequest(std::move(request));
  // The proxy's user name and the password the monitor stored in the keychain, whenever the proxy asks for a
  // sign-in; the proxy settings file itself holds no password.
  if (const auto proxy = ProxySettings::load(HttpContext::current().proxySettingsPath); proxy.hasCredentials())
    next->connection->setUserName(proxy.userName, proxy.password);
  next->connection->setCallbackExecutor(options_.post);
  Request* raw = next.get();
  next->onAnswer = [this, raw](std::optional<std::string> body) {
    if (request_.get() != raw) return;
    auto keep = std::move(request_);
    answered(body);
  };
  next->connection->setDelegate(next);
  request_ = std::move(next);
  request_->connection->startLoading();
  return true;
}

void AccountSettingsPage::answered(const std::optional<std::string>& body) {
  if (!body) return;
  const auto colon = body->find(':');
  if (body->substr(0, colon) != "SUCCESS" || colon == std::string::npos) return;
  std::string token = body->substr(colon + 1);
  token = token.substr(0, token.find(':'));
  std::erase_if(token, [](char c) { return c == '\r' || c == '\n'; });
  if (token.empty()) return;
  const std::string escaped = QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(token))).toStdString();
  const std::string page = zts_ ? httpsAddress(tokenHost(user_, true), kPagePath + escaped)
                                : httpsAddress(options_.mainWebHost, kOlderPagePath + escaped);
  if (page.empty()) return;
  options_.trace("Account settings page opened.");
  if (options_.openUrl) options_.openUrl(page);
}

}  // namespace velmor::app
