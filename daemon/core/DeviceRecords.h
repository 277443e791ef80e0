// The device records of the daemon core and the client entries around them: an account's device id and
// server root, the machine-wide root device file, and the start of an archive cleanup from the
// application. The cleanup controller itself is not in this build; its calls reach a named placeholder.
// Owned by the daemon controller; called on the main thread (the device fields have their own lock).
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class DeviceRecords {
 public:
  using Json = nlohmann::json;
  struct Host {
    std::function<void(const Json& message, int tag, std::string_view profile, std::string_view account)>
        sendToApplicationOfProfile;
    std::function<int(std::string_view account)> typeOfUser;
    // The account's own folder of the profile (where its login details lie); nullopt when unknown.
    std::function<std::optional<std::string>(std::string_view profile, std::string_view account)> accountFolder;
  };

  static constexpr int kTagApplication = 100;

  explicit DeviceRecords(Host host);

  // Reads the account's device record ("DeviceInfoPath"): "server_root" and "device_id", none when absent.
  void fetchDeviceIdAndServerRoot(std::string_view account);
  std::optional<std::string> userServerRoot() const;
  std::optional<std::string> userDeviceId() const;

  // Merges the dictionary into the root device file (created when missing), root-owned and replaced
  // atomically. The caller has checked that a root peer asks.
  static bool saveDeviceInfoWithDict(const platform::PlistDict& info, const std::string& path);
  static std::string rootDeviceInfoPath();

 private:
  Host host_;
  mutable std::mutex mutex_;
  std::optional<std::string> userServerRoot_;
  std::optional<std::string> userDeviceId_;
};

}  // namespace velmor::daemon
