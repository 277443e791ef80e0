/*
 * Sends an account's name and password as one form post and reduces the XML answer to a flat
 * attribute map, which refuses() then reads for the service's verdict; nothing is kept between
 * calls.
 */
#include "daemon/engine/UserDetailsScript.h"

#include "common/apphelpers/DKXMLParserController.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"

namespace velmor::daemon {

std::optional<UserDetailsScript::Reply> UserDetailsScript::call(std::string_view host, std::string_view account,
                                                               std::string_view password) {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + std::string(host) + kPath;
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  // Both values are escaped because a bare "&" or "=" in a password would otherwise split the form
  // into other fields.
  request.body = "username=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(std::string(account)) +
                 "&password=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(std::string(password));
  URLConnection connection;
  // A proxy that asks for credentials gets the stored ones.
  if (const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath()); proxy.hasCredentials())
    connection.setUserName(proxy.userName, proxy.password);
  const HttpResult result = connection.sendSynchronousRequest(request);
  if (!result.ok() || !result.data || result.data->empty()) return std::nullopt;
  DKXMLParserController parser(*result.data);
  parser.parseXML();
  return parser.firstWithAttributes();
}

// Only an exact "FAILURE" counts as a refusal: an empty reply, or one without "message", gives
// false, which does not prove that the account was accepted.
bool UserDetailsScript::refuses(const Reply& reply) {
  const auto message = reply.find("message");
  return message != reply.end() && message->second == "FAILURE";
}

}  // namespace velmor::daemon
