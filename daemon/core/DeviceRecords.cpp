#include "daemon/core/DeviceRecords.h"

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace device_records {

std::string textOf(const nlohmann::json& request, const char* key) {
  const auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace device_records

DeviceRecords::DeviceRecords(Host host) : host_(std::move(host)) {}

void DeviceRecords::fetchDeviceIdAndServerRoot(std::string_view account) {
  if (!UserDS::isValidName(account)) return;
  const auto path = ConfiguredPath::forKey("DeviceInfoPath", {account});
  if (!path) return;
  const auto info = platform::LockedPlist::read(*path);
  if (!info) return;
  const auto take = [&info](const char* key) -> std::optional<std::string> {
    const auto it = info->find(key);
    if (it == info->end()) return std::nullopt;
    return it->second.stringValue();
  };
  std::lock_guard lock(mutex_);
  userServerRoot_ = take("server_root");
  userDeviceId_ = take("device_id");
}

std::optional<std::string> DeviceRecords::userServerRoot() const {
  std::lock_guard lock(mutex_);
  return userServerRoot_;
}

std::optional<std::string> DeviceRecords::userDeviceId() const {
  std::lock_guard lock(mutex_);
  return userDeviceId_;
}

std::string DeviceRecords::rootDeviceInfoPath() {
  return ConfiguredPath::forKey("RootDeviceInfoPath").value_or(std::string());
}

bool DeviceRecords::saveDeviceInfoWithDict(const platform::PlistDict& info, const std::string& path) {
  if (path.empty()) return false;
  platform::LockedPlist::Options options;
  options.mode = 0644;
  options.sharedGroup = false;  // only the daemon writes it
  return platform::LockedPlist::update(
      path,
      [&info](platform::PlistDict& stored) {
        for (const auto& [key, value] : info) stored[key] = value;
      },
      options);
}

}  // namespace velmor::daemon
