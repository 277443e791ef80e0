// The parameters of a console channel: the account and profile it serves, the console server, port and
// name, the computer's ids and the watching browser. It never carries a password: whoever needs one reads
// it from the keychain when it signs in. A plain value.
#pragma once

#include <optional>
#include <string>

namespace velmor::daemon {

struct ChannelParams {
  std::optional<std::string> userName;
  std::optional<std::string> profileName;
  std::optional<std::string> serverIP;
  std::optional<std::string> portNo;
  std::optional<std::string> machineID;
  std::optional<std::string> machineName;
  std::optional<std::string> browserID;
  std::optional<std::string> parentName;
  std::optional<std::string> serverDomainName;
};

}  // namespace velmor::daemon
