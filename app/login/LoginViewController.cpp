#include "app/login/LoginViewController.h"

#include <pwd.h>
#include <unistd.h>

#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace login_detail {

constexpr int kLastLoginDetailsFileId = 49;

std::string text(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

std::string programUser() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return {};
}

}  // namespace login_detail

LoginViewController::LoginViewController(Options options) : options_(std::move(options)) {
  if (!options_.secrets) options_.secrets = std::make_shared<const LoginSecrets>();
  if (options_.localUser.empty()) options_.localUser = login_detail::programUser();
}

platform::PlistDict LoginViewController::accountDetailsFromStoredDetails(const platform::PlistDict& stored) {
  platform::PlistDict account;
  if (auto it = stored.find("isZTS"); it != stored.end()) account["IsZTS"] = platform::PlistValue(it->second.boolValue());
  for (const char* key : {"dedup", "EncType", "AccountPlanType", "AccessType", "SubAccount", "AccountPlan"}) {
    if (auto it = stored.find(key); it != stored.end()) account[key] = it->second;
  }
  account.try_emplace("SubAccount", platform::PlistValue(std::string("false")));
  account.try_emplace("AccountPlan", platform::PlistValue(std::string("PAID")));
  return account;
}

bool LoginViewController::autoLogin() {
  const std::string path = options_.lastLoginDetailsPath.empty()
                               ? VDSupportFileManager::vdFileManager().pathForApplicationFile(
                                     login_detail::kLastLoginDetailsFileId)
                               : options_.lastLoginDetailsPath;
  const auto stored = path.empty() ? std::nullopt : platform::PropertyList::readDictionary(path);
  if (!stored) {
    isFirstTimeLogin_ = true;
    showSignedOutPage();
    return false;
  }
  std::string user = login_detail::text(*stored, "VelmorUsername");
  if (user.empty()) user = login_detail::text(*stored, "Username");
  const auto remember = stored->find("RememberDetails");
  const bool remembered = remember == stored->end() || remember->second.intValue(1) != 0;

  // The secrets live in the keychain; the record in memory holds them as the shell expects.
  platform::PlistDict details = *stored;
  for (std::string_view key : LoginSecrets::kSecretKeys) {
    if (auto value = options_.secrets->secret(options_.localUser, user, key, &*stored))
      details[std::string(key)] = platform::PlistValue(*value);
    else
      details.erase(std::string(key));
  }
  std::string password = login_detail::text(details, "VelmorPassword");
  if (password.empty()) password = login_detail::text(details, "Password");

  if (!remembered || user.empty() || password.empty()) {
    isAutoLogin_ = false;
    showSignedOutPage();
    return false;
  }
  isAutoLogin_ = true;
  mLastLoggedInUser_ = user;
  loggedInUserDetails_ = std::move(details);
  loggedInAccountDetails_ = accountDetailsFromStoredDetails(*stored);
  if (delegate_) delegate_->loginSuccessfulWithDetails(loggedInUserDetails_, loggedInAccountDetails_);
  return true;
}

void LoginViewController::DisconnectAccount() {
  isAutoLogin_ = false;
  isDisconnected_ = true;
  showSignedOutPage();
  if (delegate_) delegate_->onDisconnect();
}

}  // namespace velmor::app
