/*
 * Supplies the parts from which a controller assembles one script request: a host derived from the
 * account's web server, an encoded path, a POST form and a connection to carry it. The controllers
 * ask the proxy gate first, then build the request and pass it to connection(), which takes it
 * over and adds the proxy login before loading starts. Nothing is kept between calls: account,
 * settings and proxy values are read on each call.
 */
#include "app/remote/OlderAccountScripts.h"

#include "app/remote/UtilityOutput.h"
#include "common/apphelpers/ScriptController.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/User.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "platform/DispatchQueue.h"

namespace velmor::app::OlderAccountScripts {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. from must not be empty: an empty one is found at every position and the loop
// would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A setting's value; empty when the resource does not give one.
std::string setting(const char* key) {
  // A lookup that returns the key itself counts as a missing entry, so a key's name never ends up
  // as a host.
  const std::string value = DKLocalizedString(key);
  return value == key ? std::string() : value;
}

}  // namespace

std::string scriptHost(bool forListing) {
  const std::string web = User::sharedUser().webServerIP();
  const std::string fixed = setting("ScriptHostWebServer");
  const std::string listing = setting("ScriptHostListingWebServer");
  // The empty checks matter: a missing setting reads as empty and would otherwise match an account
  // without a web server name.
  if ((!fixed.empty() && web == fixed) || (forListing && !listing.empty() && web == listing))
    return setting("ScriptHostScriptServer");
  // Every occurrence changes, not just the first: "web1-web" becomes "app1-app".
  return replaced(web, "web", "app");
}

std::string snapshotHost() { return replaced(User::sharedUser().webServerIP(), "web", "app"); }

std::string encodedPath(std::string_view path, bool forDelete) {
  // The inserted words hold none of the three characters, so no step alters the result of another:
  // "a+b*" becomes "aplus_encode_macbstar_encode_mac", and for a delete the "*" stays.
  std::string text = replaced(std::string(path), "+", "plus_encode_mac");
  text = replaced(std::move(text), "&", "and_encode_mac");
  if (!forDelete) text = replaced(std::move(text), "*", "star_encode_mac");
  return text;
}

bool proxyGatePasses(std::string_view refusalTrace) {
  if (DomainResponseHandler::isValidResponse()) return true;
  trace(refusalTrace);
  return false;
}

HttpRequest formRequest(const std::string& url, const Fields& fields, std::string_view contentType,
                        std::optional<std::chrono::milliseconds> timeout) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = timeout;
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", std::string(contentType));
  // RSyncDeleteController measures its batches with this same builder, so the body sent here must
  // stay exactly what formBody returns.
  request.body = ScriptController::formBody(fields);
  return request;
}

std::optional<std::pair<std::string, std::string>> proxyCredentials() {
  const ProxySettings proxy = ProxySettings::load(HttpContext::current().proxySettingsPath);
  if (proxy.proxyEnable != 1 && proxy.proxyEnable != 2) return std::nullopt;
  // With an empty password there are no credentials at all, so connection() does not set a user
  // name alone.
  if (!proxy.authEnable || proxy.password.empty()) return std::nullopt;
  return std::make_pair(proxy.userName, proxy.password);
}

std::unique_ptr<ScriptURLConnection> connection(HttpRequest request) {
  auto made = ScriptURLConnection::initWithUrlRequest(std::move(request));
  if (const auto credentials = proxyCredentials()) made->setUserName(credentials->first, credentials->second);
  // Set before the caller starts loading, so that the controllers' callbacks run on the main
  // queue.
  made->setCallbackExecutor(
      [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); });
  return made;
}

void trace(std::string_view line) { UtilityOutput::trace(line); }

}  // namespace velmor::app::OlderAccountScripts
