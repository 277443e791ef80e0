// The files of a profile's home that remote management reads as root: the login details, the web-access
// flag file ("KeepAlive") and the account's machine-adopted marker. Each is read without following a link
// and only when the profile's user (or root) owns it, so no user can point root at another file. Stateless;
// safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class RemoteProfileFiles {
 public:
  // The profile's login details (the last sign-in of its application), or nullopt.
  static std::optional<platform::PlistDict> loginDetails(const OperationProfile& profile);
  // Web access is on while the flag file exists.
  static bool isWebAccessOn(const OperationProfile& profile);
  static bool isMachineAdopted(const OperationProfile& profile, std::string_view account);
  // False when the account's own login details select the WebSocket route ("remote_manage_websock_server"
  // "yes"); true otherwise, also when they are missing.
  static bool shouldFollowPollingFlow(const OperationProfile& profile, std::string_view account);

  // The login details with "RememberDetails" 0, written atomically as the profile user's own file (as that
  // user, so no link in the home leads root elsewhere). False when there were none or the write failed.
  static bool clearRememberDetails(const OperationProfile& profile);

  // A text member of the details ("" when missing); numbers are given in decimal.
  static std::string text(const platform::PlistDict& details, std::string_view key);
  static bool has(const platform::PlistDict& details, std::string_view key);
};

}  // namespace velmor::daemon
