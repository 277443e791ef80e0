#include "daemon/remote/UserGroupsRequest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/RemoteSignIn.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace groups_detail {

std::array<unsigned char, 16> block16(std::string_view text) {
  std::array<unsigned char, 16> out{};
  for (std::size_t i = 0; i < out.size() && i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  return out;
}

// Base64 with a line break after every 64 characters.
std::string wrapped(const std::string& base64) {
  std::string out;
  for (std::size_t at = 0; at < base64.size(); at += 64) {
    if (at) out += "\r\n";
    out += base64.substr(at, 64);
  }
  return out;
}

}  // namespace groups_detail

std::optional<std::string> UserGroupsRequest::AES128Operation(int operation, std::string_view data,
                                                              std::string_view key, std::optional<std::string_view> iv) {
  const auto keyBytes = groups_detail::block16(key);
  const auto ivBytes = groups_detail::block16(iv.value_or(std::string_view()));
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) return std::nullopt;
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes.data(), ivBytes.data(), operation == 0 ? 1 : 0) != 1)
    return std::nullopt;
  std::string out(data.size() + 16, '\0');
  int written = 0, last = 0;
  if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                       reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1)
    return std::nullopt;
  if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) != 1)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

std::optional<std::string> UserGroupsRequest::encryptURLComponent(std::string_view text, std::string_view key) {
  std::string random(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(random.size())) != 1) {
    DaemonTrace::remote("Unable to generate random bytes for the user-groups request");
    return std::nullopt;
  }
  const std::string iv = velmor::DKUtility::getBase64EncodedStringFromString(random).substr(0, 16);
  const auto cipher = AES128Operation(0, random + std::string(text), key, iv);
  if (!cipher) return std::nullopt;
  return groups_detail::wrapped(velmor::DKUtility::getBase64EncodedStringFromString(*cipher));
}

std::optional<std::set<std::string>> UserGroupsRequest::groupsOfAnswer(std::string_view answer) {
  const auto parsed = velmor::BoundedJson::value(answer);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& value = *parsed;
  const auto it = value.find("grps");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  std::set<std::string> groups;
  const std::string& text = it->get_ref<const std::string&>();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) groups.insert(text.substr(start, comma - start));
    start = comma + 1;
  }
  return groups;
}

std::set<std::string> UserGroupsRequest::groupNames() const {
  std::lock_guard lock(mutex_);
  return groupNames_;
}

void UserGroupsRequest::getGroupNameForUser(const OperationProfile& profile, const platform::PlistDict& loginDetails,
                                            std::string_view account, std::string_view accountServiceHost,
                                            std::string_view key) {
  if (key.size() != kKeyLength || accountServiceHost.empty()) {
    DaemonTrace::remote(platform::format("No user-groups key or service: no groups request User: %@ Profile: %@",
                                         std::string(account), profile.name));
    return;
  }
  auto password = RemoteSignIn::accountPassword(profile, loginDetails, account);
  if (!password) {
    DaemonTrace::remote(platform::format("No stored password for the groups request User: %@ Profile: %@",
                                         std::string(account), profile.name));
    return;
  }
  const auto auth = encryptURLComponent(account, key);
  const auto pwd = encryptURLComponent(*password, key);
  password->assign(password->size(), '\0');
  if (!auth || !pwd) return;

  velmor::HttpRequest request;
  request.method = "POST";
  request.url = "https://" + std::string(accountServiceHost) + kPath;
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = "uname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(account) +
                 "&pwd=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(*pwd) +
                 "&auth=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(*auth);
  request.timeout = std::chrono::seconds(60);
  velmor::URLConnection connection;
  const velmor::ProxySettings proxy = velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  const velmor::HttpResult result = connection.sendSynchronousRequest(request);
  const auto groups = result.data ? groupsOfAnswer(*result.data) : std::nullopt;
  if (!groups) {
    DaemonTrace::remote(platform::format("User groups not read User: %@ Profile: %@", std::string(account), profile.name));
    return;
  }
  std::lock_guard lock(mutex_);
  groupNames_ = *groups;
}

}  // namespace velmor::daemon
