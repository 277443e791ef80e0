#include "app/restore/ShareLinkRequest.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>

#include "app/login/AccountSettingsPage.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/ScriptURLConnection.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {
namespace share_detail {

struct Connection : ScriptURLConnectionDelegate {
  std::unique_ptr<ScriptURLConnection> connection;
  std::function<void(std::optional<std::string>)> answer;
  void finish(std::optional<std::string> text) {
    if (auto done = std::move(answer)) done(std::move(text));
  }
  void connectionDidReceivedData(const std::string& data, ScriptURLConnection&) override { finish(data); }
  void connectionFailedWithError(const HttpError&, ScriptURLConnection&) override { finish(std::nullopt); }
};

// The program's HTTP client: one request at a time, a new one stops the one before.
ShareLinkRequest::Post clientPost(std::string proxySettingsFile) {
  auto current = std::make_shared<std::shared_ptr<Connection>>();
  return [current, proxySettingsFile](const std::string& url, const std::string& body,
                                      std::function<void(std::optional<std::string>)> answer) {
    if (*current && (*current)->connection) {
      (*current)->answer = nullptr;
      (*current)->connection->stopLoading();
    }
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.timeout = std::chrono::seconds(100);
    request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Cache-Control", "no-cache");
    auto next = std::make_shared<Connection>();
    next->answer = std::move(answer);
    next->connection = ScriptURLConnection::initWithUrlRequest(std::move(request));
    const std::string settingsFile =
        proxySettingsFile.empty() ? HttpContext::current().proxySettingsPath : proxySettingsFile;
    if (const auto proxy = ProxySettings::load(settingsFile); proxy.hasCredentials())
      next->connection->setUserName(proxy.userName, proxy.password);
    next->connection->setCallbackExecutor(
        [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); });
    next->connection->setDelegate(next);
    *current = next;
    next->connection->startLoading();
  };
}

// "https://<host><path>" when the host is a plain host name (a port may ride along) of the service's.
std::optional<std::string> serviceAddress(const std::string& host, const std::string& path,
                                          const std::function<bool(const std::string&)>& isServiceHost) {
  if (host.empty() || host.find_first_of("/?#@\\ \t\r\n") != std::string::npos) return std::nullopt;
  const QUrl url(QString::fromStdString("https://" + host), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.authority().toStdString() != host ||
      !isServiceHost(url.host().toStdString()))
    return std::nullopt;
  return "https://" + host + path;
}

std::string encoded(const std::string& value) { return stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }

}  // namespace share_detail

using namespace share_detail;

ShareLinkRequest::ShareLinkRequest(Options options) : options_(std::move(options)) {
  if (!options_.isServiceHost)
    options_.isServiceHost = [](const std::string& host) { return HttpContext::current().isPinnedHost(host); };
  if (!options_.proxyGate) options_.proxyGate = [] { return DomainResponseHandler::isValidResponse(); };
  if (!options_.post) options_.post = clientPost(options_.proxySettingsFile);
  if (!options_.trace)
    options_.trace = [](const std::string& line) {
      DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
    };
}

ShareLinkRequest::~ShareLinkRequest() = default;

std::string ShareLinkRequest::body(const Account& account, const std::vector<Item>& items) {
  std::string out = "uid=" + encoded(account.userName) + "&pwd=" + encoded(account.password) + "&";
  if (account.dedup) {
    // The markers are exactly the id's first and last four characters; the bare id keeps whatever it holds.
    const std::string& id = account.deviceId;
    const std::string bare = id.size() > 8 ? id.substr(4, id.size() - 8) : std::string();
    out += "device_id=" + encoded(account.nickName + "_" + bare) + "&";
  }
  out += "op_type=share&";
  for (const Item& item : items)
    out += std::string(item.isFile ? "filePaths=" : "folderPaths=") + encoded("/" + item.fullPath) + "&";
  out.pop_back();
  return out;
}

std::optional<std::string> ShareLinkRequest::tokenAddress(const Account& account) const {
  if (!account.storageService)
    return serviceAddress(options_.hosts.olderTokenHost, kOlderTokenPath, options_.isServiceHost);
  const std::string host =
      account.server1 == options_.hosts.mainWebHost ? options_.hosts.applicationHost : account.server1;
  return serviceAddress(AccountSettingsPage::appHost(host), kTokenPath, options_.isServiceHost);
}

std::optional<std::string> ShareLinkRequest::pageAddress(const Account& account, const std::string& token) const {
  const std::string host = !account.storageService ? options_.hosts.olderPageHost
                           : account.server1 == options_.hosts.mainWebHost ? options_.hosts.applicationHost
                                                                           : account.server1;
  auto page = serviceAddress(host, account.storageService ? kPagePath : kOlderPagePath, options_.isServiceHost);
  if (!page) return std::nullopt;
  QUrl url(QString::fromStdString(*page));
  QUrlQuery query;
  query.addQueryItem("token", QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(token))));
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::string> ShareLinkRequest::tokenOf(const std::string& answer) {
  const std::size_t colon = answer.find(':');
  if (colon == std::string::npos || answer.substr(0, colon) != "SUCCESS") return std::nullopt;
  std::string token = answer.substr(colon + 1);
  token = token.substr(0, token.find(':'));
  std::erase_if(token, [](char c) { return c == '\r' || c == '\n'; });
  if (token.empty()) return std::nullopt;
  return token;
}

bool ShareLinkRequest::share(const Account& account, std::vector<Item> items) {
  if (items.empty()) return false;
  if (!options_.proxyGate()) {
    options_.trace(kProxyFailure);
    return false;
  }
  const auto url = tokenAddress(account);
  if (!url) {
    options_.trace("Share: the account's web server is not one of the service's hosts");
    return false;
  }
  const unsigned long run = ++run_;
  waiting_ = true;
  options_.post(*url, body(account, items),
                [this, run, account, alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> answer) {
                  if (alive.lock()) answered(run, account, answer);
                });
  return true;
}

void ShareLinkRequest::answered(unsigned long run, const Account& account, const std::optional<std::string>& answer) {
  // The answer of a share that a later one replaced is dropped.
  if (run != run_) return;
  waiting_ = false;
  const auto token = answer ? tokenOf(*answer) : std::nullopt;
  if (!token) return;
  if (const auto page = pageAddress(account, *token); page && options_.openUrl) options_.openUrl(*page);
}

}  // namespace velmor::app
