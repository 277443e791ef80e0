// The reads of the web console outside any session: the account status of a profile (is remote management
// disabled or blocked on this computer?) and the settings the console propagates to an account, on the
// polling route (one-shot channel reads over HTTPS) and on the WebSocket route (console-database reads
// through the console records). The status reaches the profile's monitor as a StartStop message, kept for a
// monitor that connects later. Every read blocks its caller's thread. Safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/remote/ConsoleAnswer.h"

namespace velmor::daemon {

class ConsoleRecords;
class UserDS;

class AccountStatusPulls {
 public:
  struct Services {
    // Sends the message to the profile's monitor (tag 1) and keeps it for a monitor that connects later.
    std::function<void(const std::string& profile, const nlohmann::json& message)> sendStartStop;
    std::string consolePort = "443";
    // The port of the console database's secure WebSockets.
    std::string webSocketPort = "443";
  };

  // What a status read found.
  enum class Status { Enabled, Disabled, NoAnswer };

  // Requires: the registry and the records outlive this object.
  AccountStatusPulls(UserDS& registry, ConsoleRecords& records, Services services);

  // The channel read of "sub": the token re-encoded; nothing without a token, an address or an answer.
  std::optional<ConsoleAnswer> oneShotRead(const std::string& channelName, const std::string& serverIP,
                                           const velmor::ServerTimeToken& token, std::chrono::milliseconds timeout);

  // Polling route: the account status of the profile.
  Status readAccStatus(const velmor::ServerTimeToken& token, const std::string& account, const std::string& profile,
                       const std::string& macID, const std::string& serverIP);
  // True when remote management may run (enabled, or "noop").
  bool checkAccStatus(const velmor::ServerTimeToken& token, const std::string& account, const std::string& profile,
                      const std::string& macID, const std::string& serverIP) {
    return readAccStatus(token, account, profile, macID, serverIP) == Status::Enabled;
  }
  // "hidden", "disable" or "block" of the status record; false without one.
  bool getAccStatusForParameter(std::string_view parameter, const velmor::ServerTimeToken& token,
                                const std::string& account, const std::string& profile, const std::string& macID,
                                const std::string& serverIP);
  // WebSocket route: true when not disabled (also when nothing answers).
  bool checkAccStatusUsingWebSocketConnection(const velmor::ServerTimeToken& token, const std::string& account,
                                              const std::string& profile, const std::string& macID,
                                              const std::string& serverIP, const std::string& parentName);

  // The propagated settings of the account applied to the profile.
  void pullPropagationDataForUser(const std::string& account, const std::string& serverIP,
                                  const velmor::ServerTimeToken& token, const std::string& profile);
  void pullPropagationDataFromDBForUser(const std::string& account, const std::string& parentName,
                                        const std::string& serverIP, const velmor::ServerTimeToken& token,
                                        const std::string& profile, bool isSubAcc);

  // After the network returned or the computer woke: each account with sessions read once and applied to
  // all its profiles, on both routes; then the pulled settings saved for every profile with a session.
  void checkForAccountPropagatedDataForAllUsers();

  // The console-database addresses of the WebSocket route.
  std::string statusDatabaseURL(const std::string& serverIP, const std::string& accountKey) const;
  std::string propagationDatabaseURL(const std::string& serverIP, const std::string& accountKey) const;

 private:
  void sendStartStop(const std::string& account, const std::string& profile, bool disable, bool block);

  UserDS& registry_;
  ConsoleRecords& records_;
  const Services services_;
};

}  // namespace velmor::daemon
