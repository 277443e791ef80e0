// The proxy configuration of all programs as read from the ProxySettingsFile (an XML property list in the
// machine's state folder), which only the daemon writes, as root, for root or the console user: no other
// user routes the machine's connections. The proxy password lives in the keychain item below, in the store
// of the user who set the proxy, whom the file names ("ProxyKeychainOwner", a uid); the older scrambled
// "ProxyPassword" key is read only when that item is missing. A file that is neither root's nor the reading
// process's own (one an older daemon gave to whichever user set it) is no proxy.
// A plain value; the static readers are safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace platform {
class Keychain;
}

namespace velmor {

struct ProxySettings {
  // The keychain item that holds the proxy password (service, account); the monitor writes it.
  static constexpr const char* kKeychainService = "Velmor Proxy";
  static constexpr const char* kKeychainAccount = "ProxySetting";
  // The file's key naming the uid whose keychain holds the password.
  static constexpr const char* kKeychainOwnerKey = "ProxyKeychainOwner";

  int proxyEnable = 0;  // 0 none, 1 by hand, 2 copied from the system
  bool authEnable = false;
  std::string address;
  std::string port;
  std::string userName;  // empty unless authEnable
  std::string password;  // empty unless authEnable
  // The user whose keychain gave the password (who set the proxy); unset for settings not read from a file.
  std::optional<uid_t> owner;

  // "ProxyEnable" is 1 or 2.
  bool usesProxy() const { return proxyEnable == 1 || proxyEnable == 2; }
  // A proxy with authentication on and both a user name and a password.
  bool hasCredentials() const { return usesProxy() && authEnable && !userName.empty() && !password.empty(); }

  // The file's root dictionary; nullopt when the file is missing or unreadable (no proxy).
  static std::optional<platform::PlistDict> readFile(const std::string& path);
  // The settings of a file; every part the file does not give is empty, and all of them for a file of
  // another owner than root or this process.
  static ProxySettings load(const std::string& path);
  // The settings of a dictionary whose password is in owner's keychain.
  static ProxySettings fromDictionary(const platform::PlistDict& dict, uid_t owner);

  // What a save refused, or none.
  enum class SaveResult { saved, badAddress, badPort, missingCredentials, keychainFailed, writeFailed };
  // Whether a host can stand in the proxy option: not empty, no "@", "/", blank or control character
  // (each would shift the option's fields). A port is decimal digits in 1-65535.
  static bool validHost(const std::string& host);
  static bool validPort(const std::string& port);
  // The settings file's keys for the settings: the choice and the authentication switch, the address and
  // port with a proxy, the user name with authentication too; never the password.
  static platform::PlistDict fileKeys(const ProxySettings& settings);
  // Saves the settings of user: with authentication on the password goes into user's keychain item first,
  // with it off the item is removed; then store gets the file's keys (writeFailed when it did not take
  // them). A refused setting leaves the file and the item as they were.
  using FileStore = std::function<bool(const platform::PlistDict& keys)>;
  static SaveResult save(const ProxySettings& settings, const std::string& user, const platform::Keychain& keychain,
                         const FileStore& store);
  // The file as the daemon writes it: the keys, and keychainOwner (whose keychain item holds the password),
  // replace the whole file atomically; the file is the writing process's (root's), 0644, for every program
  // reads it. false when it could not be written.
  static bool writeFile(const std::string& path, const platform::PlistDict& keys, uid_t keychainOwner);
  // The file's dictionary that writeFile makes of the keys.
  static platform::PlistDict asStored(const platform::PlistDict& keys, uid_t keychainOwner);

  // The file's path: the configuration key "ProxySetting", standardized.
  static std::string defaultFilePath();

  // How the password is found for a file owner; the default asks the keychain of that user. Tests replace it.
  using PasswordLookup = std::function<std::optional<std::string>(uid_t owner)>;
  static void setPasswordLookup(PasswordLookup lookup);
};

}  // namespace velmor
