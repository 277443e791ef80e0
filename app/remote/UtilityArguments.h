// The argument blocks every storage-utility command of the application is made of, in one place: PORT,
// PWD and KEY (paths of 0600 files holding the account's encoded password and key, in a work folder of this
// run inside the user's run folder), DEV, PROXY (the proxy password goes to the child's environment, never
// into an argument), LIST and the target. One object per run; keep it until the run has ended, its files
// go with it. Not synchronised.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/remote/UserRunFolder.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"

namespace velmor {
class User;
}

namespace velmor::app {

class UtilityArguments {
 public:
  // What the blocks take of the signed-in account.
  struct Account {
    std::string userName;
    std::string serverAddress;
    std::string port;  // already the whole option, "--port=<n>"
    std::string encodedPassword;
    std::string encodedPrivateKey;
    static Account fromUser(const User& user);
  };

  // Makes the run's work folder and its two secret files; nullptr (error set) when they cannot be made.
  static std::unique_ptr<UtilityArguments> make(Account account, ProxyController proxy, std::string& error);

  // The same for the signed-in account (User) and the proxy of the settings file named (read now); without
  // a file named, the person's proxy settings file (file id 94), so that no operation bypasses the proxy.
  static std::unique_ptr<UtilityArguments> forSignedInAccount(const std::optional<std::string>& proxySettingsFile,
                                                              std::string& error);

  // PORT.
  const std::string& port() const { return account_.port; }
  // PWD: "--password-file=<path>".
  const std::string& pwd() const { return pwd_; }
  // KEY: "--pvt-key=<path>".
  const std::string& key() const { return key_; }
  // DEV: "--device-id=<id>".
  static std::string dev(std::string_view deviceId);
  // PROXY: "--proxy=", "--proxy=:@host:port" or "--proxy=user:@host:port".
  std::string proxy() const { return proxy_.proxyArgument(); }
  // LIST: "--files-from=<path>".
  static std::string list(std::string_view path);
  // The target: "<user name in lower case>@<server>::home" followed by rest.
  std::string target(std::string_view rest) const;
  // The same target in another module of the server: "<user in lower case>@<server>::<module>" and rest.
  std::string targetInModule(std::string_view module, std::string_view rest) const;
  // The child's environment entries that go with PROXY.
  std::map<std::string, std::string> environment() const { return proxy_.proxyEnvironment(); }
  // The run's own folder, for its lists.
  const UserRunFolder::WorkFolder& workFolder() const { return *workFolder_; }

 private:
  UtilityArguments(Account account, ProxyController proxy, UserRunFolder::WorkFolder folder);

  Account account_;
  ProxyController proxy_;
  std::optional<UserRunFolder::WorkFolder> workFolder_;
  std::unique_ptr<UtilitySecretFiles> secrets_;
  std::string pwd_;
  std::string key_;
};

}  // namespace velmor::app
