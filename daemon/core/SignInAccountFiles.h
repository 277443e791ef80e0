// The account's machine-wide files that a sign-in in the application refreshes and that the user's own
// program may not write: the failure record of scheduled backups started when unreadable, the cancelled
// markers and the adopted-computer marker removed, the plan and account-type texts and the storage-service
// mark the daemon and the monitor read, and the account's marker of its return from an older account as a
// storage-service account. The sign-in message ("AutoLogin", "NormalLogin") carries what the application knows in
// "signInFiles": {"offlineLogin": bool (the cancelled marker stays), "rsyncSwitch": bool, "plan": text,
// "accountType": text (storage-service accounts only), "storageService": bool}. The caller has checked
// that the client may act for the profile, that the profile's login details name the account, and that the
// profile holds the account on this machine (MachineAccounts, after a sign-in the account service
// accepted): these files are the machine's, not the profile's, so no other user's sign-in changes them.
// Stateless apart from the clock; safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/Clock.h"

namespace velmor::daemon {

class SignInAccountFiles {
 public:
  struct Request {
    bool offlineLogin = false;
    bool rsyncSwitch = false;
    bool storageService = false;
    // Written only when given.
    std::optional<std::string> plan;
    std::optional<std::string> accountType;
  };
  static constexpr std::size_t kMaxTextBytes = 256;
  // The request of a sign-in message's data; nullopt when it carries none (the repeated "AutoLogin"). A
  // flag that is not a boolean counts as false; a text that is not a string, is longer than kMaxTextBytes
  // or holds a control character is not given.
  static std::optional<Request> ofMessage(const nlohmann::json& data);

  // Does what the request asks for the account (a plain account name).
  static void update(std::string_view account, const Request& request,
                     const std::shared_ptr<platform::Clock>& clock);
};

}  // namespace velmor::daemon
