#include "common/http/ProxyController.h"

#include "common/http/ProxySettings.h"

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

std::map<std::string, std::string> ProxyController::proxyEnvironment() const {
  if (data_.userName.empty() || data_.password.empty()) return {};
  return {{kProxyPasswordVariable, data_.password}};
}

}  // namespace velmor
