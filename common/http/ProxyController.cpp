/*
 * Holds a proxy record and turns it into two separate things for a child process: a command-line
 * argument without the password, and an environment entry with it. The record comes from the
 * settings file or from the setters, and the file's owner, when known, limits which uid receives
 * the password.
 */
#include "common/http/ProxyController.h"

#include "common/http/ProxySettings.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velmor {

ProxyController& ProxyController::sharedProxyControllerForPath(const std::optional<std::string>& path) {
  static ProxyController shared = initWithProxySettingFilePath(path);
  return shared;
}

ProxyController ProxyController::initWithProxySettingFilePath(const std::optional<std::string>& path) {
  return ProxyController(path);
}

ProxyController ProxyController::initWithProxyDetailsFilePath(const std::optional<std::string>& path) {
  ProxyController controller(path);
  const ProxySettings settings = path ? ProxySettings::load(*path) : ProxySettings{};
  if (settings.usesProxy()) {
    controller.data_.ipaddress = settings.address;
    controller.data_.port = settings.port;
    controller.data_.userName = settings.userName;
    controller.data_.password = settings.password;
  }
  // Taken over even when the file has its proxy switched off, so a password set later through
  // setPassword is still bound to that owner.
  controller.owner_ = settings.owner;
  return controller;
}

std::optional<platform::PlistDict> ProxyController::proxySetting() const {
  return path_ ? ProxySettings::readFile(*path_) : std::nullopt;
}

std::string ProxyController::proxyArgument() const {
  if (data_.userName.empty() && data_.ipaddress.empty()) return "--proxy=";
  if (data_.userName.empty()) return "--proxy=:@" + data_.ipaddress + ":" + data_.port;
  return "--proxy=" + data_.userName + ":@" + data_.ipaddress + ":" + data_.port;
}

std::map<std::string, std::string> ProxyController::proxyEnvironment() const { return environmentForUid(::geteuid()); }

std::map<std::string, std::string> ProxyController::proxyEnvironmentFor(const std::string& runUser) const {
  // getpwnam_r puts the entry's strings in this buffer. An entry too large for it is treated like
  // an unknown user, with no password handed out.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(runUser.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return environmentForUid(found->pw_uid);
}

std::map<std::string, std::string> ProxyController::environmentForUid(uid_t uid) const {
  if (data_.userName.empty() || data_.password.empty()) return {};
  // Another user could read the password in its child's environment: it goes to the owner's runs only.
  if (owner_ && uid != 0 && uid != *owner_) return {};
  return {{kProxyPasswordVariable, data_.password}};
}

}  // namespace velmor
