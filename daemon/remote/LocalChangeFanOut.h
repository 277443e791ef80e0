// Hands a local change (settings, schedules, backup sets, periodic-cleanup settings, logs, web access on
// or off) to the console session of its profile and to the session's browser channels, and sends the small
// notices towards the sessions (last activity, over-installation alerts). One request may block its thread
// for more than 10 seconds. Safe to call from any thread; requests may run at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class AccountStatusPulls;
class ConsoleSession;
class PropagationChannels;
class RemoteTasks;
class UserDS;

class LocalChangeFanOut {
 public:
  struct Services {
    // Replaces the profile's session by one of the account (web access switched on for another account).
    std::function<void(const std::string& account, const std::string& profile)> enableRemoteForUser;
    std::function<std::optional<OperationProfile>(std::string_view profile)> profileForName;
    // Whether a schedule exists for "account: profile"; nullopt while no schedule list is known.
    std::function<std::optional<bool>(const std::string& account, const std::string& profile)> isScheduleExistForUser;
  };

  // Requires: every collaborator outlives this object.
  LocalChangeFanOut(UserDS& registry, AccountStatusPulls& pulls, PropagationChannels& propagation,
                    RemoteTasks& tasks, Services services);

  // The change request R for session S (nullptr: dropped).
  void invokeConnectedChannels(const std::shared_ptr<ConsoleSession>& session, const nlohmann::json& request);

  // Posts "logOperationStatus" {"Type": "LastActivity"} (with "Data" {"AlertString"} when a text is given).
  static void sendLastActivityStatusNotification(const std::optional<std::string>& errorString,
                                                 const std::string& account, const std::string& profile);
  // The alerts of a business account's new or found session, as "RegisterAlerts".
  void sendAlertStatusOnOverInstallationForUser(const std::string& account, const std::string& profile);

  // The channel of a record kind ("" for a kind that has none).
  static std::string channelNameForType(std::string_view type);

 private:
  void enableDisable(const std::shared_ptr<ConsoleSession>& session, const nlohmann::json& request);

  UserDS& registry_;
  AccountStatusPulls& pulls_;
  PropagationChannels& propagation_;
  RemoteTasks& tasks_;
  const Services services_;
};

}  // namespace velmor::daemon
