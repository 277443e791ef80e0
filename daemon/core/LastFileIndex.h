// The account's last server file index, fetched at login and at start-up for dedup accounts: the storage
// utility is asked with "--fileindex-last" as the profile's user, its secrets handed over as 0600 files, and
// the index of the first meaningful output line is stored for the account. Owned by the daemon controller;
// blocks its caller for the utility run; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class DaemonUpkeep;
class DeviceRecords;
class UserDS;

class LastFileIndex {
 public:
  struct Environment {
    std::function<int(std::string_view account)> typeOfUser;
    // The storage server port of the profile ("443" when none is known).
    std::function<std::string(std::string_view profile)> storagePort;
    // The account's private key in clear, when the login details hold none.
    std::function<std::optional<std::string>(std::string_view account)> privateKeyValueForUser;
    // The account's device id from its device record; none without one.
    std::function<std::optional<std::string>(std::string_view account)> deviceId;
    // Root's folder for the run's secret files (a folder of it is given to the profile's user).
    std::function<std::optional<std::string>(std::string_view account)> workFolder;
  };

  explicit LastFileIndex(Environment environment);
  // The daemon's environment: the registry's account types and ports, upkeep's key files, the device
  // records and root's folder of the account. All three outlive the object.
  static Environment environmentFor(UserDS& registry, DaemonUpkeep& upkeep, DeviceRecords& devices);

  // True when an index was stored.
  bool getLastIndexAndUpdate(std::string_view account, std::string_view profileName);

  // The utility's arguments, in their order.
  static std::vector<std::string> arguments(std::string_view deviceId, std::string_view port,
                                            std::string_view passwordFile, std::string_view keyFile,
                                            std::string_view target);
  // The index of the first line that is neither empty nor "connection established"; none when that line
  // is no element with an "index" attribute.
  static std::optional<std::string> indexFromOutput(std::string_view output);

 private:
  Environment environment_;
};

}  // namespace velmor::daemon
