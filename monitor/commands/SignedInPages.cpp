/*
 * Opens a web page for the signed-in account by trading the stored password for a token and
 * putting the token in the page's address. Opening first decides whether the person gets the
 * public site instead, then checks the proxy, the account's details, the token address and the
 * password in that order, and posts the request. The answer comes back through a callback, which
 * picks the page from the same details the request was made with. A generation counter and a weak
 * pointer let that callback drop answers that arrive too late.
 */
#include "monitor/commands/SignedInPages.h"

#include <utility>

#include <QString>
#include <QUrl>

#include "common/apphelpers/ScriptController.h"
#include "monitor/commands/ServicePage.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/http/ScriptURLConnection.h"
#include "platform/DispatchQueue.h"

namespace velmor::monitor {
namespace pages_detail {

std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

// "www" becomes "app" throughout a host that starts with it.
std::string appHost(std::string host) {
  if (host.rfind("www", 0) != 0) return host;
  for (std::size_t at = host.find("www"); at != std::string::npos; at = host.find("www", at + 3)) host.replace(at, 3, "app");
  return host;
}

// Storage accounts use the first path of each kind and other accounts the older one, so a token is
// spent under the same root it was fetched from. The page paths end in "token=" because the token
// is appended directly.
const char* const kTokenPath = "/rurodirize/desktop/getToken";
const char* const kOlderTokenPath = "/ridodura/desktop/getToken";
const char* const kPagePath = "/rurodirize/desktop/Auto?token=";
const char* const kOlderPagePath = "/ridodura/desktop/Auto?token=";

struct TokenRequest : ScriptURLConnectionDelegate {
  std::unique_ptr<ScriptURLConnection> connection;
  std::function<void(std::optional<std::string>)> answer;
  void finish(std::optional<std::string> body) {
    // The callback is moved to a local before it runs, so it outlives this request if running it
    // starts another.
    if (auto done = std::move(answer)) done(std::move(body));
  }
  void connectionDidReceivedData(const std::string& data, ScriptURLConnection&) override { finish(data); }
  void connectionFailedWithError(const HttpError&, ScriptURLConnection&) override { finish(std::nullopt); }
};

}  // namespace pages_detail

using namespace pages_detail;

SignedInPages::Post SignedInPages::scriptConnectionPost() {
  // The slot is shared by all copies of the returned function and holds the latest request,
  // keeping it alive after the call returns and letting the next call stop it.
  auto current = std::make_shared<std::shared_ptr<TokenRequest>>();
  return [current](const std::string& url, const std::string& body, std::function<void(std::optional<std::string>)> answer) {
    if (*current && (*current)->connection) (*current)->connection->stopLoading();
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.timeout = std::chrono::seconds(20);
    request.setHeader("User-Agent", DKUtility::getUserAgent());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("Cache-Control", "no-cache");
    auto next = std::make_shared<TokenRequest>();
    next->answer = std::move(answer);
    next->connection = ScriptURLConnection::initWithRequest(std::move(request));
    next->connection->setCallbackExecutor(
        [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); });
    next->connection->setDelegate(next);
    *current = next;
    next->connection->startLoading();
  };
}

SignedInPages::SignedInPages(Hosts hosts, Host host) : hosts_(std::move(hosts)), host_(std::move(host)) {}

bool SignedInPages::storageAccount(const platform::PlistDict& details) {
  auto it = details.find("isZTS");
  return it != details.end() && it->second.boolValue(false);
}

std::string SignedInPages::opType(Page page, bool storage) {
  switch (page) {
    case Page::kHome: return "home";
    case Page::kUpgrade: return "upgrade";
    case Page::kReferral: return "referral";
    case Page::kChangePassword: return storage ? "pwd_chng" : "pwd_change";
  }
  return {};
}

std::optional<std::string> SignedInPages::address(const std::string& host, const std::string& pathAndQuery) const {
  return ServicePage::address(host, pathAndQuery, host_.isServiceHost);
}

bool SignedInPages::shouldShowWebFiles(const platform::PlistDict& details) const {
  if (auto it = details.find("RememberDetails"); it != details.end() && it->second.intValue(0) != 0) return true;
  const std::string account = pages_detail::textOf(details, "VelmorUsername");
  // A missing disconnect check counts as connected, a missing run check as not running.
  return !(host_.isDisconnected && host_.isDisconnected(account)) && host_.applicationRuns && host_.applicationRuns();
}

std::optional<std::string> SignedInPages::tokenAddress(const platform::PlistDict& details) const {
  if (!storageAccount(details)) return address(hosts_.accountWebHost, kOlderTokenPath);
  std::string server = pages_detail::textOf(details, "jspsrvr");
  // The swap comes before appHost, so an alternate host that starts with "www" is changed too.
  if (!server.empty() && server == hosts_.mainWebHost) server = hosts_.alternateScriptHost;
  return address(appHost(server), kTokenPath);
}

std::optional<std::string> SignedInPages::pageOfAnswer(const std::string& answer, const platform::PlistDict& details) const {
  const std::size_t colon = answer.find(':');
  const std::string first = answer.substr(0, colon);
  if (first.rfind("ERROR", 0) == 0) return address(hosts_.publicWebSite, "/");
  // Needs both the word and a colon: "SUCCESS:ab:cd" gives the token "ab", while "SUCCESS" alone
  // opens nothing.
  if (first != "SUCCESS" || colon == std::string::npos) return std::nullopt;
  std::string token = answer.substr(colon + 1);
  token = token.substr(0, token.find(':'));
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  while (!token.empty() && (token.front() == '\n' || token.front() == '\r')) token.erase(0, 1);
  if (token.empty()) return std::nullopt;
  // A raw "+" or "&" would change the query's meaning; "a+b" goes out as "a%2Bb".
  const std::string escaped = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(token))).toStdString();
  if (!storageAccount(details)) return address(hosts_.accountWebHost, kOlderPagePath + escaped);
  std::string server = pages_detail::textOf(details, "jspsrvr");
  if (!server.empty() && server == hosts_.mainWebHost) server = hosts_.alternateScriptHost;
  return address(server, kPagePath + escaped);
}

void SignedInPages::open(Page page, const std::string& account) {
  auto trace = [this](const std::string& line) {
    if (host_.trace) host_.trace(line);
  };
  auto openPage = [this](const std::optional<std::string>& url) {
    if (url && host_.openUrl) host_.openUrl(*url);
  };
  const auto signedIn = host_.loginDetails ? host_.loginDetails({}) : std::nullopt;
  // Missing details are judged as an empty dictionary, so the outcome then rests on the host's
  // disconnect and run checks.
  if (!shouldShowWebFiles(signedIn.value_or(platform::PlistDict{}))) {
    const bool index = page == Page::kUpgrade || page == Page::kReferral;
    openPage(address(hosts_.publicWebSite, index ? "/index.html" : "/"));
    return;
  }
  if (!(host_.proxyCheck && host_.proxyCheck())) {
    trace(page == Page::kReferral         ? "Proxy Failure: Parse Error get acces token failed 1\n"
          : page == Page::kChangePassword ? "Proxy Failure: Get access token failed in change password\n"
                                          : "Proxy Failure: Get access token failed in upgarde account\n");
    return;
  }
  // Only the upgrade page can be opened for a named account; the others use the signed-in one.
  const auto details = page == Page::kUpgrade && !account.empty() ? host_.loginDetails(account) : signedIn;
  if (!details) {
    trace("No login details for the signed-in page\n");
    return;
  }
  const bool storage = storageAccount(*details);
  // Resolved before the password is looked up, so a host outside the service ends the call without
  // asking for it.
  const auto url = tokenAddress(*details);
  if (!url) {
    trace("The account's web server is not one of the service's hosts\n");
    return;
  }
  const auto password = host_.password ? host_.password(*details, storage) : std::nullopt;
  if (!password) {
    trace("No stored password for the signed-in page\n");
    return;
  }
  const std::string body = app::ScriptController::formBody(
      {{"uid", pages_detail::textOf(*details, "Username")}, {"pwd", *password}, {"op_type", opType(page, storage)}});
  // Each request takes the next number. If a second open makes it 2, the answer to request 1 no
  // longer matches and is dropped, leaving waiting_ set for the second.
  const std::uint64_t mine = ++generation_;
  waiting_ = true;
  platform::PlistDict asked = *details;
  std::weak_ptr<int> alive = alive_;
  // The weak pointer is tested before generation_ because reading that member, or calling
  // openPage, needs this object to exist still.
  host_.post(*url, body, [this, alive, mine, asked, openPage](std::optional<std::string> answer) {
    if (alive.expired() || mine != generation_) return;  // gone, or a newer request replaced this one
    waiting_ = false;
    if (answer) openPage(pageOfAnswer(*answer, asked));
  });
}

}  // namespace velmor::monitor
