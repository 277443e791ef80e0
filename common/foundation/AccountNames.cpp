/*
 * Judges names and proxy parts from outside with byte-wise tests that answer yes or no and never
 * repair the text. The functions stand alone and keep no state, so a caller picks the one that
 * fits where the text will go. Account names and ports go by allowed bytes, while path components,
 * proxy hosts and proxy user names go by refused ones and so let non-ASCII bytes through.
 */
#include "common/foundation/AccountNames.h"

#include <algorithm>
#include <array>

namespace velmor {

bool isValidAccountName(std::string_view name) {
  // The dot is an allowed character, so the two directory names need their own refusal; "..."
  // passes. A name of 128 bytes is taken, one of 129 is not.
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  // Explicit ASCII ranges keep the answer independent of the locale. Each byte of a non-ASCII
  // UTF-8 letter is 0x80 or above and fails them all.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '@' || c == '+' || c == '-';
  });
}

bool isLoginDetailsKey(std::string_view name) {
  // The count is part of the type: a list longer than 55 does not compile, and a shorter one
  // leaves empty entries that an empty name would match. Change both together.
  static constexpr std::array<std::string_view, 55> kFields{"AccessType",
                                                            "AccountPlan",
                                                            "AccountPlanType",
                                                            "AccountStatus",
                                                            "BKPTimestamp",
                                                            "DunmeerUserName",
                                                            "EmailID",
                                                            "EncType",
                                                            "EPassword",
                                                            "encpvtkey",
                                                            "IsBusiness",
                                                            "ISAutosyncEnabled",
                                                            "isEmailID",
                                                            "IsScheduleBackupRun",
                                                            "isZTS",
                                                            "jspsrvr",
                                                            "LoginTypeGoogle",
                                                            "LoginTypeSSO",
                                                            "MobileOnly",
                                                            "MultipleMacFolderName",
                                                            "ParentAccount",
                                                            "ParentRemoteManageIP",
                                                            "parent_remote_manage_ip_https",
                                                            "parent_remote_manage_server_https",
                                                            "Password",
                                                            "Plan",
                                                            "PlanType",
                                                            "planspecial",
                                                            "pvtkey",
                                                            "quotaServername",
                                                            "ReadOnly",
                                                            "RememberDetails",
                                                            "RemoteManageServer",
                                                            "remotemanageip",
                                                            "remote_manage_ip_https",
                                                            "remote_manage_server_https",
                                                            "remote_manage_websock_server",
                                                            "serverName",
                                                            "SSL",
                                                            "SubAccount",
                                                            "Unlimited",
                                                            "Unpaid",
                                                            "usehttps",
                                                            "UserAtServer",
                                                            "Username",
                                                            "VelmorPassword",
                                                            "VelmorQuota",
                                                            "VelmorQuotaUsed",
                                                            "VelmorUsername",
                                                            "webServerName",
                                                            "ztssrvrport",
                                                            "ztswebsrvrport",
                                                            "blockUser",
                                                            "dedup",
                                                            "shouldRestartSchedule"};
  // Comparing the sizes first keeps std::equal inside name, because it is given no end for the
  // second range.
  const auto sameIgnoringCase = [name](std::string_view field) {
    return field.size() == name.size() &&
           std::equal(field.begin(), field.end(), name.begin(), [](unsigned char a, unsigned char b) {
             // Adding 32 turns an ASCII capital into its small letter, 'P' (80) into 'p' (112),
             // and leaves other bytes alone, so "PASSWORD" matches "Password".
             return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
  };
  return std::any_of(kFields.begin(), kFields.end(), sameIgnoringCase);
}

bool isSinglePathComponent(std::string_view name) {
  // A NUL is refused because C file calls end a name there: "a", NUL, "b" would be checked as
  // three bytes but opened as "a". No length limit applies here.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

constexpr std::size_t kLongestProxyPart = 255;

// The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
// count as below 0x20.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

bool isProxyHost(std::string_view host) {
  if (host.empty() || host.size() > kLongestProxyPart) return false;
  for (const unsigned char c : host)
    if (isControl(c) || c == ' ' || c == '@' || c == '/') return false;
  return true;
}

bool isProxyPort(std::string_view port) {
  // At most five digits keep the sum at 99999 or less, so value cannot overflow.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (const char c : port) {
    // This also shuts out signs and blanks, which strtol would accept.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // "8080" builds up as 8, 80, 808, 8080 and passes; "0" and "65536" get this far and are refused.
  return value >= 1 && value <= 65535;
}

bool isProxyUserName(std::string_view name) {
  if (name.empty() || name.size() > kLongestProxyPart) return false;
  // A colon would end the name early and push its rest into the password field.
  for (const unsigned char c : name)
    if (isControl(c) || c == ':') return false;
  return true;
}

}  // namespace velmor
