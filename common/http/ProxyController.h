// Reads the ProxySettingsFile into a ProxyData record and gives the storage utility's proxy option. The
// password never goes into the option: it reaches the utility through the environment of the child
// (proxyEnvironment), which only the child's user and root can read: so only a child of the settings
// file's owner (whose keychain holds the password) or of root gets it. One thread at a time per instance;
// the shared instance is made once and is safe to fetch from any thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "common/http/ProxyData.h"
#include "platform/PlistValue.h"

namespace velmor {

class ProxyController {
 public:
  // Environment variable that carries the proxy password to the storage utility.
  static constexpr const char* kProxyPasswordVariable = "VELMOR_PROXY_PASSWORD";

  // The process's shared instance, made on the first call with initWithProxySettingFilePath; later calls
  // ignore their path.
  static ProxyController& sharedProxyControllerForPath(const std::optional<std::string>& path);
  // Keeps the path and reads nothing: the record stays empty until its fields are set.
  static ProxyController initWithProxySettingFilePath(const std::optional<std::string>& path);
  // Keeps the path and fills the record from the file.
  static ProxyController initWithProxyDetailsFilePath(const std::optional<std::string>& path);

  // The file's dictionary, read anew on every call; nullopt when it is missing or unreadable.
  std::optional<platform::PlistDict> proxySetting() const;
  const ProxyData& proxyData() const { return data_; }
  void setUserName(std::string value) { data_.userName = std::move(value); }
  void setPassword(std::string value) { data_.password = std::move(value); }
  void setIpaddress(std::string value) { data_.ipaddress = std::move(value); }
  void setPort(std::string value) { data_.port = std::move(value); }

  // The storage utility's proxy option, one argument: "--proxy=" without a proxy, "--proxy=:@host:port"
  // without a user, "--proxy=user:@host:port" with one (the password part stays empty; see below).
  std::string proxyArgument() const;
  // The child environment entries that go with proxyArgument: the password, when a user and a password
  // are set and the child runs as this process's user, who is the file's owner or root.
  std::map<std::string, std::string> proxyEnvironment() const;
  // The same for a child that runs as runUser: nothing for another user than the file's owner (root's
  // children excepted), nor for an unknown user.
  std::map<std::string, std::string> proxyEnvironmentFor(const std::string& runUser) const;

 private:
  explicit ProxyController(std::optional<std::string> path) : path_(std::move(path)) {}

  std::map<std::string, std::string> environmentForUid(uid_t uid) const;

  std::optional<std::string> path_;
  ProxyData data_;
  std::optional<uid_t> owner_;
};

}  // namespace velmor
