#include "daemon/remote/RemoteSignIn.h"

#include <nlohmann/json.hpp>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/RemoteProfileFiles.h"
#include "platform/Format.h"
#include "platform/Keychain.h"

namespace velmor::daemon {
std::optional<std::string> RemoteSignIn::accountPassword(const OperationProfile& profile, const platform::PlistDict& details,
                                           std::string_view account) {
  const std::string home = profile.home;
  const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
  std::error_code error;
  if (auto secret = keychain.password(profile.name, RemoteSignIn::kKeychainService, account, &error)) return secret;
  // The older scrambled form counts only when no item exists; a refused item is no password.
  if (error != std::errc::no_such_file_or_directory || !RemoteProfileFiles::has(details, "Password"))
    return std::nullopt;
  return velmor::decryptedString(RemoteProfileFiles::text(details, "Password"));
}

std::optional<velmor::ServerTimeToken> RemoteSignIn::fetchServerTime(const OperationProfile& profile,
                                                                    const platform::PlistDict& loginDetails,
                                                                    std::string_view accountServiceHost) {
  const std::string account = RemoteProfileFiles::text(loginDetails, "Username");
  if (!velmor::DomainResponseHandler::isValidResponse()) {
    DaemonTrace::daemon("Proxy Failure:Fetching ST failed");
    return std::nullopt;
  }
  if (accountServiceHost.empty() || account.empty()) {
    DaemonTrace::remote(platform::format("No account service or account to sign in for profile %@", profile.name));
    return std::nullopt;
  }
  const auto password = accountPassword(profile, loginDetails, account);
  if (!password) {
    DaemonTrace::remote(platform::format("No stored password to sign in User: %@ Profile: %@", account, profile.name));
    return std::nullopt;
  }

  velmor::HttpRequest request;
  request.method = "POST";
  request.url = "https://" + std::string(accountServiceHost) + kRemoteLoginPath;
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = "uid=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(account) +
                 "&pwd=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(*password);
  request.timeout = std::chrono::seconds(60);

  velmor::URLConnection connection;
  const velmor::ProxySettings proxy = velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  velmor::HttpResult result = connection.sendSynchronousRequest(request);
  request.body.clear();

  std::optional<velmor::ServerTimeToken> token;
  std::string parseError = "none";
  if (result.data) {
    const velmor::BoundedJson::Result parsed = velmor::BoundedJson::parse(*result.data);
    const nlohmann::json& answer = parsed.value;
    if (!parsed.parsed()) {
      parseError = std::string(velmor::BoundedJson::describe(parsed.outcome));
    } else if (answer.is_object() && answer.contains("token")) {
      const nlohmann::json& value = answer["token"];
      if (value.is_string()) token = velmor::ServerTimeToken::fromEncoded(value.get<std::string>());
      else if (value.is_number_integer()) token = velmor::ServerTimeToken::fromEncoded(std::to_string(value.get<std::int64_t>()));
      if (token && token->empty()) token.reset();
    }
  }
  // The answer holds the token: only its outcome is traced.
  DaemonTrace::remote(platform::format("Remote login for ST User: %@ Profile: %@ error code: %ld parse error: %@ token received: %d",
                                       account, profile.name,
                                       static_cast<std::int64_t>(result.error ? result.error->code : 0), parseError,
                                       static_cast<std::int64_t>(token.has_value())));
  return token;
}

}  // namespace velmor::daemon
