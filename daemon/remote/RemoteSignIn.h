// Sign-in to the account web service for a console session token: a POST of the account and its password
// to the remote-login page, after the proxy gate. The password is read at this point from the profile
// user's keychain item of the account (the older scrambled "Password" of the login details only when no
// item exists) and lives only for the request; neither it nor the token reaches a trace. Blocks the calling
// thread. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/AccountNames.h"
#include "common/foundation/ServerTimeToken.h"
#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class RemoteSignIn {
 public:
  // The keychain item of an account's password: service kKeychainService, account the account name.
  static constexpr const char* kKeychainService = velmor::kAccountPasswordService;
  static constexpr const char* kRemoteLoginPath = "/dunmeer/viewjsp/RemoteLogin.jsp";

  // The account's password as the profile's programs keep it; nullopt when there is none.
  static std::optional<std::string> accountPassword(const OperationProfile& profile, const platform::PlistDict& details,
                                                    std::string_view account);
  // The token of the answer; nullopt when the gate, the send or the answer failed (traced without secrets).
  static std::optional<velmor::ServerTimeToken> fetchServerTime(const OperationProfile& profile,
                                                                const platform::PlistDict& loginDetails,
                                                                std::string_view accountServiceHost);
};

}  // namespace velmor::daemon
