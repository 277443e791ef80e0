#include "tests/support/AccountServiceStandIn.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/apphelpers/FieldCipher.h"

#include "tests/support/FormFields.h"

namespace testsupport {

namespace accountstandin_detail {

std::string xmlEscaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The bytes of the regular files below a folder, as the storage stand-in's own quota counts them.
std::uint64_t bytesBelow(const std::string& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

}  // namespace accountstandin_detail

AccountServiceStandIn::AccountServiceStandIn() : AccountServiceStandIn(HttpsStandIn::Options{}) {}

AccountServiceStandIn::AccountServiceStandIn(HttpsStandIn::Options options)
    : server_(options), fieldKey_(velmor::FieldCipher::keyFromSettings()) {
  server_.handle("/rurodirize/twofa/v1/sendOTP", [this](const HttpsStandIn::Recorded& r) { return sendCodeReply(r); });
  server_.handle("/rurodirize/twofa/v1/verifyOTP",
                 [this](const HttpsStandIn::Recorded& r) { return verifyCodeReply(r); });
  server_.handle("/rurodirize/desktop/getToken", [this](const HttpsStandIn::Recorded& r) { return pageTokenReply(r); });
  server_.handle("/ridodura/desktop/getToken", [this](const HttpsStandIn::Recorded& r) { return pageTokenReply(r); });
  server_.handle("/velmor/login/social/client_token",
                 [this](const HttpsStandIn::Recorded& r) { return socialTokenReply(r); });
  server_.handle(kSocialSessionPath, [this](const HttpsStandIn::Recorded& r) { return socialPollReply(r); });
  server_.handle("/cgi-bin/v1/user-details.cgi", [this](const HttpsStandIn::Recorded& r) { return loginReply(r); });
  server_.handle("/cgi-bin/dunmeer_get_email_dksync_user_v1.cgi",
                 [this](const HttpsStandIn::Recorded& r) { return lookupReply(r); });
  for (const char* route : {"check/ip", "send/otp", "verify/otp"}) {
    server_.handle(std::string("/rurodirize/login/trusted/") + route,
                   [this, route = std::string(route)](const HttpsStandIn::Recorded& r) { return trustReply(route, r); });
  }
}

std::vector<std::string> AccountServiceStandIn::trustRequests() const {
  std::lock_guard lock(mutex_);
  return trustRequests_;
}

bool AccountServiceStandIn::deviceTrusted(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = accounts_.find(name);
  return it != accounts_.end() && it->second.trustedDevice;
}

HttpsStandIn::Reply AccountServiceStandIn::trustReply(const std::string& route, const HttpsStandIn::Recorded& request) {
  std::lock_guard lock(mutex_);
  trustRequests_.push_back(route);
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  std::map<std::string, std::string> fields;
  if (body.is_object()) {
    for (const auto& [key, value] : body.items())
      if (value.is_string()) fields[key] = value.get<std::string>();
  }
  std::string name;
  const Account* found = accountOfFields(fields, &name);
  if (!found) {
    ++refusedTwoStep_;
    return {401, nlohmann::json{{"message", "ERROR"}, {"desc", "INVALID_CREDENTIALS"}}.dump()};
  }
  Account& account = accounts_[name];
  if (route == "check/ip") {
    return {200, nlohmann::json{{"message", account.trustedDevice ? "SUCCESS" : "ERROR"},
                                {"desc", {{"is_trusted", account.trustedDevice}}}}
                     .dump()};
  }
  if (route == "send/otp") {
    issueCode(name);
    return {200, nlohmann::json{{"message", "SUCCESS"}, {"email", account.email}}.dump()};
  }
  const auto code = codes_.find(name);
  if (code == codes_.end() || code->second != fields["otp"])
    return {200, nlohmann::json{{"message", "ERROR"}, {"desc", "INVALID_OTP"}}.dump()};
  codes_.erase(code);
  account.trustedDevice = true;
  return {200, nlohmann::json{{"message", "SUCCESS"}}.dump()};
}

void AccountServiceStandIn::addAccount(const std::string& name, Account account) {
  std::lock_guard lock(mutex_);
  accounts_[name] = std::move(account);
}

int AccountServiceStandIn::badlyEncodedBodies() const {
  std::lock_guard lock(mutex_);
  return badlyEncoded_;
}

std::vector<std::map<std::string, std::string>> AccountServiceStandIn::loginForms() const {
  std::lock_guard lock(mutex_);
  return loginForms_;
}

bool AccountServiceStandIn::wellEncoded(const std::string& body) const {
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    const auto equals = pair.find('=');
    if (equals == std::string::npos) return false;
    for (char c : pair.substr(equals + 1))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%' && c != '-' && c != '_' && c != '.' && c != '*')
        return false;
    start = end + 1;
  }
  return true;
}

HttpsStandIn::Reply AccountServiceStandIn::loginReply(const HttpsStandIn::Recorded& request) {
  using accountstandin_detail::xmlEscaped;
  std::lock_guard lock(mutex_);
  if (!wellEncoded(request.body)) {
    ++badlyEncoded_;
    return {400, "bad form"};
  }
  auto form = decodeFormFields(request.body);
  loginForms_.push_back(form);
  const auto it = accounts_.find(form["username"]);
  if (it == accounts_.end() || it->second.password != form["password"])
    return {200, "<root><login message=\"FAILURE\" desc=\"passwords do not match\"/></root>"};
  const Account& account = it->second;
  std::string attributes = " message=\"SUCCESS\" acctype=\"" + xmlEscaped(account.acctype) + "\" accstat=\"" +
                           xmlEscaped(account.accstat) + "\"";
  for (const auto& [key, value] : account.extra) {
    std::string shown = value;
    if (key == "quota_used" && !account.storedFolder.empty())
      shown = std::to_string(std::strtoull(value.c_str(), nullptr, 10) + accountstandin_detail::bytesBelow(account.storedFolder));
    attributes += " " + key + "=\"" + xmlEscaped(shown) + "\"";
  }
  return {200, "<root><login" + attributes + "/></root>"};
}

void AccountServiceStandIn::issueCode(const std::string& name) {
  // A code that differs at every request.
  codes_[name] = std::to_string(100000 + (++codeCounter_ * 7919) % 900000);
}

std::string AccountServiceStandIn::issuedCode(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = codes_.find(name);
  return it == codes_.end() ? std::string() : it->second;
}

void AccountServiceStandIn::setFieldKey(std::string key) {
  std::lock_guard lock(mutex_);
  fieldKey_ = std::move(key);
}

int AccountServiceStandIn::refusedTwoStepRequests() const {
  std::lock_guard lock(mutex_);
  return refusedTwoStep_;
}

const AccountServiceStandIn::Account* AccountServiceStandIn::accountOfFields(
    const std::map<std::string, std::string>& form, std::string* name) {
  const velmor::FieldCipher cipher(fieldKey_);
  auto field = [&](const char* key) -> std::optional<std::string> {
    const auto it = form.find(key);
    return it == form.end() ? std::nullopt : cipher.decryptField(it->second);
  };
  const auto user = field("username"), password = field("password");
  if (!user || !password) return nullptr;
  const auto it = accounts_.find(*user);
  if (it == accounts_.end() || it->second.password != *password) return nullptr;
  *name = *user;
  return &it->second;
}

HttpsStandIn::Reply AccountServiceStandIn::sendCodeReply(const HttpsStandIn::Recorded& request) {
  std::lock_guard lock(mutex_);
  if (!wellEncoded(request.body)) {
    ++badlyEncoded_;
    return {400, "bad form"};
  }
  std::string name;
  auto form = decodeFormFields(request.body);
  const Account* account = accountOfFields(form, &name);
  if (!account) {
    ++refusedTwoStep_;
    return {403, "refused"};
  }
  if (!account->twoStepStatus) return {200, nlohmann::json{{"enabled", false}}.dump()};
  issueCode(name);
  // A code asked for by e-mail instead of a text message goes to the address.
  const bool byEmail = form["twofatype"] == "email";
  return {200, nlohmann::json{{"enabled", true},
                              {"status", byEmail ? 1 : *account->twoStepStatus},
                              {"email", account->email},
                              {"phono", account->phone}}
                   .dump()};
}

HttpsStandIn::Reply AccountServiceStandIn::verifyCodeReply(const HttpsStandIn::Recorded& request) {
  std::lock_guard lock(mutex_);
  if (!wellEncoded(request.body)) {
    ++badlyEncoded_;
    return {400, "bad form"};
  }
  auto form = decodeFormFields(request.body);
  std::string name;
  if (!accountOfFields(form, &name)) {
    ++refusedTwoStep_;
    return {200, nlohmann::json{{"error", 2}, {"message", "The request could not be verified."}}.dump()};
  }
  const auto code = codes_.find(name);
  if (code == codes_.end() || code->second != form["otp"])
    return {200, nlohmann::json{{"error", 1}, {"message", "Invalid verification code."}}.dump()};
  codes_.erase(code);
  return {200, nlohmann::json{{"error", 0}}.dump()};
}

HttpsStandIn::Reply AccountServiceStandIn::lookupReply(const HttpsStandIn::Recorded& request) {
  std::lock_guard lock(mutex_);
  const auto query = request.target.find("?email=");
  const std::string email = query == std::string::npos ? "" : decodeFormValue(request.target.substr(query + 7));
  std::string reply = "Success:";
  for (const auto& [name, account] : accounts_)
    if (account.email == email) reply += " " + name + ":" + (account.accstat == "C" ? "Cancel" : "Active");
  return {200, reply == "Success:" ? "Not found" : reply + "\n"};
}

}  // namespace testsupport

namespace testsupport {

void AccountServiceStandIn::finishSocialSignIn(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!socialAttempts_.empty()) socialAttempts_.back().finishedAs = name;
}

std::string AccountServiceStandIn::lastPageToken() const {
  std::lock_guard lock(mutex_);
  return pageToken_;
}

HttpsStandIn::Reply AccountServiceStandIn::pageTokenReply(const HttpsStandIn::Recorded& request) {
  std::lock_guard lock(mutex_);
  if (!wellEncoded(request.body)) {
    ++badlyEncoded_;
    return {400, "bad form"};
  }
  auto form = decodeFormFields(request.body);
  const auto account = accounts_.find(form["uid"]);
  if (account == accounts_.end() || account->second.password != form["pwd"] ||
      (form["op_type"] != "account" && form["op_type"] != "upgrade" && form["op_type"] != "share"))
    return {200, "FAILURE:Invalid user\n"};
  pageToken_ = "t+" + std::to_string(++codeCounter_) + "/=" ;
  return {200, "SUCCESS:" + pageToken_ + "\n"};
}

int AccountServiceStandIn::socialAttempts() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(socialAttempts_.size());
}

int AccountServiceStandIn::stoppedSocialAttempts() const {
  std::lock_guard lock(mutex_);
  int stopped = 0;
  for (const auto& attempt : socialAttempts_) stopped += attempt.stopped ? 1 : 0;
  return stopped;
}

bool AccountServiceStandIn::provesMachine(const nlohmann::json& body) const {
  if (!body.is_object() || !body.contains("machineId") || !body.contains("auth") || !body["machineId"].is_string() ||
      !body["auth"].is_string())
    return false;
  const auto sealed = velmor::FieldCipher(fieldKey_).decryptField(body["auth"].get<std::string>());
  return sealed && *sealed == body["machineId"].get<std::string>();
}

HttpsStandIn::Reply AccountServiceStandIn::socialTokenReply(const HttpsStandIn::Recorded& request) {
  std::lock_guard lock(mutex_);
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (request.method != "POST" || !provesMachine(body))
    return {200, nlohmann::json{{"error", true}, {"result", {{"message", "The request could not be verified."}}}}.dump()};
  socialAttempts_.push_back({body["machineId"].get<std::string>(), {}, false});
  const std::string token =
      server_.url(std::string(kSocialSessionPath) + "?attempt=" + std::to_string(socialAttempts_.size()));
  return {200, nlohmann::json{{"error", false}, {"result", {{"token", token}}}}.dump()};
}

HttpsStandIn::Reply AccountServiceStandIn::socialPollReply(const HttpsStandIn::Recorded& request) {
  std::lock_guard lock(mutex_);
  const auto refused = [](const char* message) {
    return HttpsStandIn::Reply{200, nlohmann::json{{"error", true}, {"result", {{"message", message}}}}.dump()};
  };
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const auto at = request.target.find("?attempt=");
  const std::size_t index = at == std::string::npos ? 0 : std::strtoul(request.target.c_str() + at + 9, nullptr, 10);
  if (!provesMachine(body) || index == 0 || index > socialAttempts_.size() ||
      socialAttempts_[index - 1].machineId != body["machineId"].get<std::string>())
    return refused("The request could not be verified.");
  auto& attempt = socialAttempts_[index - 1];
  if (attempt.stopped) return refused("The sign-in has ended.");
  if (body.contains("delete") && body["delete"] == "YES") {
    attempt.stopped = true;
    return {200, nlohmann::json{{"error", false}, {"result", nullptr}}.dump()};
  }
  const auto account = accounts_.find(attempt.finishedAs);
  if (attempt.finishedAs.empty() || account == accounts_.end())
    return {200, nlohmann::json{{"error", false}, {"result", nullptr}}.dump()};
  const auto sealed = velmor::FieldCipher(fieldKey_).encryptFields({account->second.password});
  if (!sealed) return {500, "no randomness"};
  std::string password = (*sealed)[0];
  password.erase(std::remove(password.begin(), password.end(), '\r'), password.end());
  password.erase(std::remove(password.begin(), password.end(), '\n'), password.end());
  return {200, nlohmann::json{{"error", false}, {"result", {{"username", attempt.finishedAs}, {"password", password}}}}
                   .dump()};
}

}  // namespace testsupport
