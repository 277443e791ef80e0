#include "tests/support/AccountServiceStandIn.h"

#include <cctype>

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

}  // namespace accountstandin_detail

AccountServiceStandIn::AccountServiceStandIn() {
  server_.handle("/cgi-bin/v1/user-details.cgi", [this](const HttpsStandIn::Recorded& r) { return loginReply(r); });
  server_.handle("/cgi-bin/dunmeer_get_email_dksync_user_v1.cgi",
                 [this](const HttpsStandIn::Recorded& r) { return lookupReply(r); });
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
  for (const auto& [key, value] : account.extra) attributes += " " + key + "=\"" + xmlEscaped(value) + "\"";
  return {200, "<root><login" + attributes + "/></root>"};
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
