// The daemon's side of "AccountSettingChange" (AccountSettingChange): the one writer of the account settings
// whose files are root's. A change is made only for a client that may act for the profile it names, for an
// account that profile's own login details name and whose machine-wide files that profile holds here; its
// values are checked by AccountSettingChange::fromData. The daemon then changes the keys under the file's
// lock, keeps every other key, writes a temporary file and renames it (root 0644: the desktop programs read
// the settings they show), tells the part of the daemon that uses the setting, and answers the client with
// "AccountSettingChangeResult". A change for an account nobody holds yet, from a profile whose own login
// details name it (a program may send its settings before the sign-in message), first has the profile's
// stored password put to the account service (SignInVerification) and is decided on its verdict. The machine's proxy is the exception: root or the console user sets it,
// signed in or not, and its file is replaced whole, root's (0644), naming the user whose keychain item holds
// the proxy's password. Lives on the main loop's thread. Requires: the controller outlives it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmor {
struct AccountSettingChange;
}

namespace velmor::daemon {

class ClientLinkConnection;
class SignInVerification;
class VelmorDaemonController;

class AccountSettingRequests {
 public:
  using Socket = std::shared_ptr<ClientLinkConnection>;

  // Requires: the verification outlives it.
  AccountSettingRequests(VelmorDaemonController& controller, SignInVerification& signIns)
      : controller_(controller), signIns_(signIns) {}

  void receive(const nlohmann::json& data, const Socket& socket);

  // The file of the account that holds the setting; nullopt when the resource names none.
  static std::optional<std::string> fileOf(const AccountSettingChange& change);
  // Stores the change's values in its file as described above; false when the file could not be written.
  static bool store(const AccountSettingChange& change);

 private:
  // Why the client may not make the change; nullopt when it may.
  std::optional<std::string> refusal(const AccountSettingChange& change, const Socket& socket) const;
  // The daemon's parts that read the setting learn of the change.
  void announce(const AccountSettingChange& change, const Socket& socket);
  // receive, once the service's verdict on the profile's claim to the account was asked for when it had to be.
  void decide(const nlohmann::json& data, const Socket& socket, bool verdictAsked);

  VelmorDaemonController& controller_;
  SignInVerification& signIns_;
};

}  // namespace velmor::daemon
