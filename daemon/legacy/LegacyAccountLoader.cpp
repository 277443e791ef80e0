/*
 * Fills the ClientUser of one operation from the profile's login details and then lays the
 * keychain's secrets over it. load makes its refusals first and touches loaded after the last of
 * them, so a false return leaves the caller's record as it was. Next it settles whether the
 * account is a storage-service one, because that choice decides which password fields, port and
 * private key are used. The keychain pass must come after fillFromLoginDetails, or the details'
 * older values would win.
 */
#include "daemon/legacy/LegacyAccountLoader.h"

#include <sys/stat.h>

#include "common/foundation/AccountNames.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/MachineAccounts.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Keychain.h"

namespace velmor::daemon {

namespace legacy_account_detail {

const platform::PlistValue* loginMember(const platform::PlistDict& dict, const char* key) {
  const auto found = dict.find(key);
  return found == dict.end() ? nullptr : &found->second;
}

std::string loginText(const platform::PlistDict& dict, const char* key) {
  // A missing key and an empty value both give an empty string here; callers for which the
  // difference matters ask loginMember.
  const platform::PlistValue* value = loginMember(dict, key);
  return value ? value->stringValue() : std::string();
}

// Returns false in each case, so a caller can refuse in one return statement; why may be null.
bool refuseAccount(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

// A file the daemon itself keeps: present as a regular file, not through a link.
bool isPlainDaemonFile(const std::string& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a link gives false even when it points to a regular file.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace legacy_account_detail

using namespace legacy_account_detail;

bool LegacyAccountLoader::isSubAccount(const platform::PlistDict& details) {
  // ParentAccount counts by its mere presence, whatever its value. By contrast, Plan "Unpaid" with
  // planspecial "" is no sub-account.
  if (loginMember(details, "ParentAccount")) return true;
  return loginText(details, "Plan") == "Unpaid" && loginMember(details, "planspecial") &&
         !loginText(details, "planspecial").empty();
}

void LegacyAccountLoader::fillFromLoginDetails(ClientUser& user, const platform::PlistDict& details, bool isZTSUser,
                                               std::string_view port, const std::optional<std::string>& daemonKey) {
  user.setUserName(loginText(details, "Username"));
  if (isZTSUser) {
    user.setZTSUser(true);
    user.setPassword(decryptedString(loginText(details, "Password")));
    if (loginMember(details, "EPassword")) user.setEncodedPwd(decryptedString(loginText(details, "EPassword")));
    // Presence decides, not content: an empty encpvtkey still keeps daemonKey out. With neither of
    // them the key is set to an empty string.
    if (loginMember(details, "encpvtkey"))
      user.setEncodedPvtKey(decryptedString(loginText(details, "encpvtkey")));
    else
      user.setEncodedPvtKey(daemonKey.value_or(""));
    user.setPort("--port=" + std::string(port));
    user.setISDefaultKey(loginText(details, "EncType") == "DEFAULT");
  } else {
    user.setPassword(decryptedString(loginText(details, "VelmorPassword")));
    user.setPort(kRsyncPort);
    user.setISDefaultKey(true);
  }
  user.setZTSServerIP(loginText(details, "serverName"));
  if (loginMember(details, "pvtkey")) user.setPrivateKey(loginText(details, "pvtkey"));
  user.setIsSubAccount(isSubAccount(details));
}

bool LegacyAccountLoader::load(Loaded& loaded, const OperationProfile& profile, std::string_view account,
                               LegacyKind kind, LegacyHost& host, std::string* why) {
  if (!isValidAccountName(account)) return refuseAccount(why, "the account name is not valid");
  const auto path = ConfiguredPath::forKey("LoginDetailsFilePath", {profile.home, account});
  if (!path) return refuseAccount(why, "the resource names no login details");
  int error = 0;
  const auto details = ProfileFileReader::readDictionary(profile, *path, ProfileFileReader::Owners::UserOnly, &error);
  if (!details)
    return refuseAccount(why, "the profile's login details of the account are missing, refused or damaged (errno " +
                           std::to_string(error) + ")");

  // Both names become parts of root's paths: the details file, the staging folder, the failure record.
  const std::string velmorName = loginText(*details, "VelmorUsername");
  const std::string userName = loginText(*details, "Username");
  if (!isValidAccountName(velmorName) || !isValidAccountName(userName))
    return refuseAccount(why, "the login details name no valid account");

  // A local job starts as a storage-service one; for the other kinds the details file decides.
  // velmorName becomes part of that file's path, hence its check above.
  bool isZTSUser = kind == LegacyKind::local;
  if (const auto ztsDetails = ConfiguredPath::forKey("ZtsUserDetails", {velmorName}); ztsDetails && isPlainDaemonFile(*ztsDetails))
    isZTSUser = true;

  // The account's machine-wide key, only for the profile that holds the account here.
  const std::optional<std::string> daemonKey =
      isZTSUser && MachineAccounts::shared().mayChangeMachineState({profile.name, profile.uid}, userName)
          ? host.privateKeyValueForUser(userName)
          : std::nullopt;
  loaded.isZTSUser = isZTSUser;
  fillFromLoginDetails(loaded.user, *details, isZTSUser, host.getZTSSrvPort(profile.name), daemonKey);

  // The profile user's keychain items win over the details' older values.
  const std::string home = profile.home;
  // The callback gives this profile's home whatever name it is asked for. home is captured by
  // value, so the callback does not depend on how long profile lives.
  const LoginSecrets secrets(std::make_shared<const platform::Keychain>(
      [home](std::string_view) { return std::optional<std::string>(home); }));
  ClientUser& user = loaded.user;
  if (isZTSUser) {
    // A secret the keychain does not hold leaves the details' value in place. Items are looked up
    // under account, the name the caller passed, not under the details' Username.
    if (auto value = secrets.secret(profile.name, account, "Password")) user.setPassword(*value);
    if (auto value = secrets.secret(profile.name, account, "EPassword")) user.setEncodedPwd(*value);
    if (auto value = secrets.secret(profile.name, account, "encpvtkey")) user.setEncodedPvtKey(*value);
  } else if (auto value = secrets.secret(profile.name, account, "VelmorPassword")) {
    user.setPassword(*value);
  }
  if (auto value = secrets.secret(profile.name, account, "pvtkey")) user.setPrivateKey(*value);
  return true;
}

}  // namespace velmor::daemon
