// The account chores of a sign-in that live in small files the monitor and the daemon read: the
// web-management state, the default database size, the 30-day period of the
// machine-details report and that report's form body (every value percent-encoded, so a name holding
// "&" or "=" cannot change the form). Files are written atomically; a failed write is ignored. Stateless.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmor::app {

class SignInSideTasks {
 public:
  // An entry "2" of the user becomes "3"; otherwise the user's pending entry is removed.
  static void initialiseWebManagement(const std::string& path, const std::string& pendingPath,
                                      const std::string& user);
  // The user's entry "1" when enabled, removed when not; the file is made when missing.
  static bool writeWebManagementState(const std::string& path, const std::string& user, bool enabled);
  // {"defaultDBSize": "5000000000.00"}, unless an older file could not be removed.
  static bool writeDefaultDBSizeInPlist(const std::string& path);
  // True when 30 or more whole days have passed since "AppInstalledTime"; the period then restarts now.
  static bool shouldUpdateMachineDetails(const std::string& path, std::chrono::system_clock::time_point now);
  // Whether rsync transfers go through the SSL tunnel: the daemon preferences' "SKeyL", yes when the file
  // or the key is missing.
  static bool shouldEnableSSL(const std::string& daemonPreferences);
  // "name=value&..." in the given order, names and values percent-encoded.
  static std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);
  static std::string percentEncoded(const std::string& text);
};

}  // namespace velmor::app
