#include "common/http/ProxySettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace {

std::optional<std::string> userNameForUid(uid_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->pw_name);
}

// The keychain item of the user who owns the settings file: that user's monitor saved it.
std::optional<std::string> keychainPassword(uid_t owner) {
  const std::optional<std::string> user = userNameForUid(owner);
  if (!user) return std::nullopt;
  return platform::Keychain().password(*user, ProxySettings::kKeychainService, ProxySettings::kKeychainAccount);
}

std::mutex& lookupMutex() {
  static std::mutex m;
  return m;
}

ProxySettings::PasswordLookup& lookupSlot() {
  static ProxySettings::PasswordLookup lookup = keychainPassword;
  return lookup;
}

std::string text(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

std::int64_t integer(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() ? 0 : it->second.intValue();
}

}  // namespace

std::optional<platform::PlistDict> ProxySettings::readFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return platform::PropertyList::readDictionary(path);
}

ProxySettings ProxySettings::load(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  // Another user's file sets no proxy for this process, root's least of all.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return {};
  const std::optional<platform::PlistDict> dict = readFile(path);
  if (!dict) return {};
  uid_t owner = st.st_uid;
  if (st.st_uid == 0) {
    const std::int64_t named = integer(*dict, kKeychainOwnerKey);
    if (named > 0 && named <= std::int64_t{0xfffffffe}) owner = static_cast<uid_t>(named);
  }
  ProxySettings settings = fromDictionary(*dict, owner);
  settings.owner = owner;
  return settings;
}

ProxySettings ProxySettings::fromDictionary(const platform::PlistDict& dict, uid_t owner) {
  ProxySettings s;
  s.proxyEnable = static_cast<int>(integer(dict, "ProxyEnable"));
  if (!s.usesProxy()) return s;
  s.address = text(dict, "ProxyAddress");
  s.port = text(dict, "ProxyPort");
  s.authEnable = integer(dict, "ProxyAuthEnable") == 1;
  if (s.authEnable) {
    s.userName = text(dict, "ProxyUserName");
    PasswordLookup lookup;
    {
      std::lock_guard lock(lookupMutex());
      lookup = lookupSlot();
    }
    std::optional<std::string> password = lookup ? lookup(owner) : std::nullopt;
    // Older files keep the password in the scrambled form; read it only when the keychain has none.
    if (!password && dict.count("ProxyPassword")) password = decryptedString(text(dict, "ProxyPassword"));
    s.password = password.value_or("");
  }
  return s;
}

bool ProxySettings::validHost(const std::string& host) { return isProxyHost(host); }

bool ProxySettings::validPort(const std::string& port) { return isProxyPort(port); }

platform::PlistDict ProxySettings::fileKeys(const ProxySettings& settings) {
  platform::PlistDict dict;
  if (settings.usesProxy()) {
    dict["ProxyAddress"] = platform::PlistValue(settings.address);
    dict["ProxyPort"] = platform::PlistValue(settings.port);
    if (settings.authEnable) dict["ProxyUserName"] = platform::PlistValue(settings.userName);
  }
  dict["ProxyEnable"] = platform::PlistValue(std::int64_t{settings.proxyEnable});
  dict["ProxyAuthEnable"] = platform::PlistValue(std::int64_t{settings.authEnable ? 1 : 0});
  return dict;
}

ProxySettings::SaveResult ProxySettings::save(const ProxySettings& settings, const std::string& user,
                                              const platform::Keychain& keychain, const FileStore& store) {
  const bool auth = settings.usesProxy() && settings.authEnable;
  if (settings.usesProxy()) {
    if (!validHost(settings.address)) return SaveResult::badAddress;
    if (!validPort(settings.port)) return SaveResult::badPort;
    if (auth && (settings.userName.empty() || settings.password.empty())) return SaveResult::missingCredentials;
  }
  // The item first: a reader that finds the new file finds its password too.
  if (auth) {
    if (keychain.setPassword(user, kKeychainService, kKeychainAccount, settings.password)) return SaveResult::keychainFailed;
  } else {
    keychain.remove(user, kKeychainService, kKeychainAccount);
  }
  return store && store(fileKeys(settings)) ? SaveResult::saved : SaveResult::writeFailed;
}

platform::PlistDict ProxySettings::asStored(const platform::PlistDict& keys, uid_t keychainOwner) {
  platform::PlistDict stored = keys;
  // Never the password in the clear, nor its older scrambled form: the keychain item holds it.
  stored.erase("ProxyPassword");
  stored[kKeychainOwnerKey] = platform::PlistValue(static_cast<std::int64_t>(keychainOwner));
  return stored;
}

bool ProxySettings::writeFile(const std::string& path, const platform::PlistDict& keys, uid_t keychainOwner) {
  const std::string xml = platform::PropertyList::toXml(platform::PlistValue(asStored(keys, keychainOwner)));
  if (path.empty() || xml.empty()) return false;
  // One writer, the daemon's loop, and a rename: readers see the old file or the new one, so no lock (an
  // older install's lock file may be a user's to hold).
  return platform::SecureFile::writeAtomically(path, xml, 0644).ok();
}

std::string ProxySettings::defaultFilePath() {
  return platform::Paths::standardize(DKLocalizedString("ProxySetting"));
}

void ProxySettings::setPasswordLookup(PasswordLookup lookup) {
  std::lock_guard lock(lookupMutex());
  lookupSlot() = lookup ? std::move(lookup) : PasswordLookup(keychainPassword);
}

}  // namespace velmor
