/*
 * Translates the sign-in dictionaries into a plain record, which applyTo then copies into the
 * application's User. setUserData picks one of two layouts by the IsZTS flag, and the small
 * readers at the top turn a missing key into an empty text or false, so incomplete details give a
 * partly filled record and no error. accountKind and mpcName work on their own from the
 * dictionaries passed to them.
 */
#include "app/shell/AccountRecord.h"

#include "common/foundation/User.h"

namespace velmor::app {
namespace account_detail {

std::string acText(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

bool acHas(const platform::PlistDict& dict, const char* key) { return dict.find(key) != dict.end(); }

// Text values must match one of the four spellings exactly, so "True" reads as false; other value
// types go through boolValue.
bool acFlag(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end()) return false;
  if (it->second.isString()) {
    const std::string& value = *it->second.asString();
    return value == "true" || value == "1" || value == "YES" || value == "yes";
  }
  return it->second.boolValue();
}

}  // namespace account_detail

using account_detail::acFlag;
using account_detail::acHas;
using account_detail::acText;

// The sub-account mark wins over the plan, and a plan other than the two named gives an empty
// text.
std::string AccountRecord::accountKind(const platform::PlistDict& accountDetails) {
  if (acText(accountDetails, "SubAccount") == "true") return "SubAccount";
  const std::string planType = acText(accountDetails, "AccountPlanType");
  if (planType == "Unlimited" || planType == "MobileOnly") return planType;
  return {};
}

AccountRecord AccountRecord::setUserData(const platform::PlistDict& d, const platform::PlistDict& a) {
  AccountRecord user;
  user.isBusiness = acFlag(a, "IsBusiness");
  user.accountPlan = acText(a, "AccountPlan");
  user.isDedup = acText(a, "dedup") == "on" || acText(d, "dedup") == "on";
  if (acFlag(a, "IsZTS")) {
    user.isZTS = true;
    user.UserName = acText(d, "VelmorUsername");
    user.Password = acText(d, "VelmorPassword");
    user.PrivateKey =
        acHas(d, "pvtkey") && !acText(d, "pvtkey").empty() ? acText(d, "pvtkey") : std::string("pvtkey");
    // A port value of "443" becomes "--port=443"; without the entry the option stays empty.
    user.Port = acHas(d, "ztssrvrport") ? "--port=" + acText(d, "ztssrvrport") : std::string();
    user.ZTSServerIP = acText(d, "serverName");
    user.WebServerIP = acText(d, "webServerName");
    // The server name just read is itself the key under which its address is kept, so it must be
    // set first.
    user.WebServerAddress = acText(d, user.WebServerIP.c_str());
    user.isDefaultKey = acText(a, "EncType") == "DEFAULT";
    user.accountPlanType = acText(a, "AccountPlanType");
    // Access is lost only when both hold: ReadOnly with an Unlimited plan gives false, ReadOnly
    // with another plan gives true.
    user.hasUnlimitedAccess = !(acText(a, "AccessType") == "ReadOnly" && user.accountPlanType == "Unlimited");
    if (acText(a, "SubAccount") == "true") {
      user.isSubAccount = true;
    } else if (acHas(d, "ParentAccount")) {
      user.isSuperAccount = true;
    } else if (acText(a, "Plan") == "Unpaid" && !acText(d, "planspecial").empty()) {
      user.isSuperAccount = true;
    }
    user.Server1Name = acText(d, "jspsrvr");
    return user;
  }
  // Private key, port and the sub-account mark are not set in this layout and keep a new record's
  // values. The user name comes first because it is the key for Server1Name.
  user.UserName = acText(d, "DunmeerUserName");
  user.Password = acText(d, "VelmorPassword");
  user.Server1Name = acText(d, user.UserName.c_str());
  user.ZTSServerIP = acText(d, "serverName");
  user.WebServerIP = acText(d, "quotaServername");
  user.WebServerAddress = acText(d, user.WebServerIP.c_str());
  user.LoggedUserName = user.UserName;
  user.LoggedPassword = acText(d, "Password");
  user.isDefaultKey = true;
  user.hasUnlimitedAccess = true;
  return user;
}

// The plan name, the dedup flag and the super-account flag are not passed on and stay in the
// record only.
void AccountRecord::applyTo(User& user) const {
  user.setUserName(UserName);
  user.setPassword(Password);
  user.setPrivateKey(PrivateKey);
  user.setPort(Port);
  user.setZTSServerIP(ZTSServerIP);
  user.setWebServerIP(WebServerIP);
  user.setServer1Name(Server1Name);
  user.setWebServerAddress(WebServerAddress);
  user.setLoggedUserName(LoggedUserName);
  user.setLoggedPassword(LoggedPassword);
  user.setISDefaultKey(isDefaultKey);
  user.setZTSUser(isZTS);
  user.setIsBusinessUser(isBusiness);
  user.setMAccountPlanType(accountPlanType);
  user.setMUnlimtedAccess(hasUnlimitedAccess);
  user.setMIsSubAccount(isSubAccount);
  user.setIsNewDBZTSUser(false);
}

// A saved folder name "Office" gives "/Office"; a missing entry or an empty name falls back to the
// machine name.
std::string AccountRecord::mpcName(const std::optional<platform::PlistDict>& multiplePCState,
                                   const std::string& account, const std::string& machineName) {
  if (multiplePCState) {
    if (auto entry = multiplePCState->find(account);
        entry != multiplePCState->end() && entry->second.asDict()) {
      const auto& fields = *entry->second.asDict();
      if (auto folder = fields.find("MultipleMacFolderName");
          folder != fields.end() && !folder->second.stringValue().empty())
        return "/" + folder->second.stringValue();
    }
  }
  return "/" + machineName;
}

}  // namespace velmor::app
