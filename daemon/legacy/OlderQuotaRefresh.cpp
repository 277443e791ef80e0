#include "daemon/legacy/OlderQuotaRefresh.h"

#include <cmath>
#include <sstream>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "daemon/console/RecordDatabaseQuota.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/legacy/LegacyScriptSend.h"
#include "daemon/scheduler/ScheduleAccountScript.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace {

std::string encoded(const std::string& value) { return stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }

std::string blankTrimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> fields(const std::string& reply) {
  std::vector<std::string> parts;
  std::stringstream in(blankTrimmed(reply));
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  return parts;
}

std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

OlderQuotaRefresh::OlderQuotaRefresh(Host host, Account account) : host_(std::move(host)), account_(std::move(account)) {
  if (!host_.proxyGate) host_.proxyGate = [] { return DomainResponseHandler::isValidResponse(); };
  if (!host_.send)
    host_.send = sendScriptRequest;
  if (!host_.accountPassword) host_.accountPassword = [](const std::string&) { return std::optional<std::string>(); };
  if (!host_.lastLoginDetails) host_.lastLoginDetails = [] { return std::optional<platform::PlistDict>(); };
}

void OlderQuotaRefresh::trace(const std::string& line) const {
  if (host_.trace) host_.trace(line);
}

std::string OlderQuotaRefresh::quotaAccount() const {
  return host_.isVelmorApplication ? account_.gVelmorUserName : account_.guserName;
}

std::optional<std::string> OlderQuotaRefresh::post(const std::string& host, const std::string& path,
                                                   const std::string& form, bool userAgent) const {
  if (host.empty() || !ScheduleAccountScript::isHostName(host)) {
    trace("The quota script's host is no host name; it is not asked");
    return std::nullopt;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host + path;
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  if (userAgent) request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.body = form;
  request.timeout = std::chrono::seconds(900);
  return host_.send(request);
}

std::optional<std::pair<std::string, std::string>> OlderQuotaRefresh::recalculateParts(const std::string& reply) {
  if (reply.find("HTML") != std::string::npos) return std::nullopt;
  std::string word = blankTrimmed(reply);
  word = word.substr(0, word.find(' '));
  word = word.substr(0, word.find('\t'));
  const auto parts = fields(word);
  if (parts.size() != 2) return std::nullopt;
  return std::make_pair(parts[0], parts[1]);
}

void OlderQuotaRefresh::checkAndUpdateTotalQuota() {
  checkForTotalQuota();
  updateQuota();
}

void OlderQuotaRefresh::checkForTotalQuota() {
  const std::string account = quotaAccount();
  platform::PlistDict details = RecordDatabaseQuota::getQuotaDetailsForUser(account);
  const double used = std::max(0.0, RecordDatabaseQuota::quotaNumber(&details["USEDQUOTASIZE"]));
  const double total = RecordDatabaseQuota::quotaNumber(&details["TOTALQUOTASIZE"]);
  if (std::round(total - used) > kFewLeft) return;
  const auto password = host_.accountPassword(account_.gVelmorUserName);
  if (password && host_.isVelmorApplication) {
    if (const auto older = getDunmeerUsernamePasswordFromVelmorUsername(account_.gVelmorUserName, *password)) {
      const double bytes = std::atof((*older)[2].c_str());
      details["TOTALQUOTASIZE"] = encryptedString(formatted("%0.2lf", bytes / 1048576.0));
      RecordDatabaseQuota::updateQuotaDetails(details, account);
    }
    return;
  }
  if (!host_.proxyGate()) {
    trace("Proxy Failure: recalculate script failed.");
    return;
  }
  trace("\ncheckForTotalQuota script call\n");
  const auto reply = post(account_.gQuotaServerName, kRecalculatePath,
                          "USER=" + encoded(account_.gVelmorUserName) + "&PASSWD=" + encoded(password.value_or("")), true);
  const auto parts = reply ? recalculateParts(*reply) : std::nullopt;
  if (!parts) return;
  details["TOTALQUOTASIZE"] = formatted("%0.2lf", std::atof(blankTrimmed(parts->first).c_str()) / 1024.0);
  RecordDatabaseQuota::updateQuotaDetails(details, account);
}

void OlderQuotaRefresh::updateQuota() {
  const std::string account = quotaAccount();
  const auto file = RecordDatabasePaths::quotaFile(account);
  const bool exists = file && SchedulerFiles::exists(*file);
  platform::PlistDict details = RecordDatabaseQuota::getQuotaDetailsForUser(account);
  if (!exists || RecordDatabaseQuota::quotaNumber(&details["TOTALQUOTASIZE"]) <= 0) recalculateQuota();
}

void OlderQuotaRefresh::recalculateQuota() {
  trace("Start of recalculateQuota In ZozivedevAriController");
  if (!host_.proxyGate()) {
    trace("Proxy Failure: recalculate script failed.");
    return;
  }
  const std::string account = quotaAccount();
  const std::string credentials =
      "USER=" + encoded(account_.guserName) + "&PASSWD=" + encoded(account_.gPasswordString);
  if (const auto reply = post(account_.gQuotaServerName, kRecalculatePath, credentials, false); !reply) {
    trace("Call to recalculate CGI call Failed due to a failed request");
  } else if (!reply->empty()) {
    if (const auto parts = recalculateParts(*reply)) {
      double usedValue = std::atof(parts->second.c_str()) / 1024.0;
      if (usedValue < 0) {
        trace(platform::format("Call to recalculate CGI call-- Failed  due invalid Used Quota Value  (%@)",
                               std::to_string(usedValue)));
        usedValue = 0;
      }
      platform::PlistDict details = RecordDatabaseQuota::getQuotaDetailsForUser(account);
      details["USEDQUOTASIZE"] = formatted("%lf", usedValue);
      RecordDatabaseQuota::updateQuotaDetails(details, account);
    } else {
      trace("Call to recalculate CGI call Failed either due to values are not proper or the reply is invalid");
    }
  }
  trace("1. call: velmore_get_dunmeer_and_velmor_new");
  // The credentials go in the form body, never in the address.
  const auto reply = post(host_.accountScriptHost, kAccountScriptPath,
                          "user=" + encoded(account_.guserName) + "&pass=" + encoded(account_.gPasswordString), false);
  if (!reply) {
    trace("Call to recalculate CGI call Failed due to a failed request");
  } else if (!reply->empty()) {
    const auto parts = fields(*reply);
    if (parts.size() >= 4 && parts[0] == "dunmeer") {
      platform::PlistDict details = RecordDatabaseQuota::getQuotaDetailsForUser(account);
      const double megabytes = std::atof(parts[3].c_str()) / 1048576.0;
      details["TOTALQUOTASIZE"] = formatted("%0.2lf", megabytes);
      RecordDatabaseQuota::updateQuotaDetails(details, account);
      trace("In recalculateQuota -- total Quota Size is " + formatted("%lf", megabytes) + " MB");
    } else {
      trace("Call to recalculate CGI call  failed. Error: Unable to connect to the Server. Incorrect Username and/or "
            "Password.");
    }
  }
  trace("End of recalculateQuota In ZozivedevAriController");
}

std::optional<OlderQuotaRefresh::OlderCredentials> OlderQuotaRefresh::getDunmeerUsernamePasswordFromVelmorUsername(
    const std::string& user, const std::string& password) {
  std::optional<OlderCredentials> found;
  if (const auto details = host_.lastLoginDetails()) {
    const auto text = [&](const char* key) {
      const auto it = details->find(key);
      return it == details->end() ? std::string() : it->second.stringValue();
    };
    if (text("VelmorUsername") == user && decryptedString(text("VelmorPassword")) == password)
      found = OlderCredentials{text("Username"), decryptedString(text("Password")), text("VelmorQuota")};
  }
  {
    platform::PlistDict quota = RecordDatabaseQuota::getQuotaDetailsForUser(quotaAccount());
    const auto file = RecordDatabasePaths::quotaFile(quotaAccount());
    const double left = RecordDatabaseQuota::quotaNumber(&quota["TOTALQUOTASIZE"]) -
                        RecordDatabaseQuota::quotaNumber(&quota["USEDQUOTASIZE"]);
    if (file && SchedulerFiles::exists(*file) && left > kFewLeft) return found;
  }
  trace("2. call: velmore_get_dunmeer_and_velmor_new");
  const auto reply = post(host_.accountScriptHost, kAccountScriptPath,
                          "user=" + encoded(user) + "&pass=" + encoded(password), true);
  const auto loginFailed = [&] {
    if (host_.logSession) host_.logSession("Login failed. Error: Invalid username or password.");
    setIsBusinessUser("Personal");
    return std::optional<OlderCredentials>();
  };
  if (!reply) return loginFailed();
  const std::string text = blankTrimmed(*reply);
  if (text == "windows_user") {
    if (host_.logSession)
      host_.logSession(
          "Login failed. Error:This is an Velmor for Windows account. It cannot be used with the Velmor for Mac "
          "application, as Windows and Mac accounts are not inter-operable.");
    return std::nullopt;
  }
  if (text.empty()) return found;
  const auto parts = fields(text);
  if (!parts.empty() && parts[0] == "dunmeer") {
    // A reply without all five fields answers nothing and leaves the plan as it was.
    if (parts.size() < 5) return std::nullopt;
    setIsBusinessUser(parts[4]);
    return OlderCredentials{parts[1], parts[2], parts[3]};
  }
  setIsBusinessUser("Personal");
  return std::nullopt;
}

void OlderQuotaRefresh::setIsBusinessUser(const std::string& plan) {
  plan_ = plan == "Business" ? Plan::business : plan == "Personal" ? Plan::personal : Plan::none;
}

void OlderQuotaRefresh::isBusinessUser(const std::string& account) { plan_ = planOfAccount(account); }

OlderQuotaRefresh::Plan OlderQuotaRefresh::planOfAccount(const std::string& account) {
  const auto read = [&](const char* key) -> std::string {
    const auto file = SchedulerFiles::path(key, {account});
    return blankTrimmed(file ? SchedulerFiles::rootText(*file).value_or("") : "");
  };
  const std::string plan = read("PlanFilePath");
  if (plan == "Business" || read("AccountTypeFilePath") == "true") return Plan::business;
  return plan == "Personal" ? Plan::personal : Plan::none;
}

}  // namespace velmor::daemon
