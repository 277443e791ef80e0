// Device adoption as one console session sees it. On the adopting computer: the adoption-details file in
// the profile's home names the adopted computer and profile; the settings, schedules and backup sets the
// console keeps for them are pulled (four pulls) and applied, and the file goes only once all four were
// answered, so a failed pull is tried again at the next session start. On the adopted computer: the
// browsers answer lists adopted devices; this computer's device id stops the account's operations, once
// per account (the handled ids are kept in a root-only file of the daemon's state), and entries two days
// old or older are no longer looked at. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/remote/ConsoleAnswer.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class DeviceAdoption {
 public:
  // The pull kinds, in the order the pulls go.
  enum class Pull { OnlineBackupSet = 0, LocalBackupSet = 1, Settings = 2, Schedules = 3 };

  // What adoption asks of its session, filled at each call.
  struct Session {
    std::string account;         // the account name (checked)
    std::string consoleAccount;  // its console form
    std::string profileName;
    std::optional<OperationProfile> profile;  // the session's local user; none: no adoption file is read
    std::function<std::optional<ConsoleAnswer>(const std::string& api, const std::string& body)> call;
    std::function<velmor::ServerTimeToken()> token;
    // The session renews a refused token.
    std::function<void()> renewToken;
    // The pulled content (unscrambled) applied by its kind.
    std::function<void(Pull kind, const std::string& content)> apply;
    // Whether the session stopped: the pulls left go at the next start.
    std::function<bool()> stopped;
    // The daemon's stop of every operation of the account on adoption.
    std::function<void(const std::string& account, const std::string& deviceId)> stopAllOperations;
    // The WebSocket route (both empty on the polling route): the adoption details handed on for the
    // device's push (which returns at once), and one pull of all the adopted computer's records from the
    // console database, true when it was answered.
    std::function<void(const platform::PlistDict& details)> pushDeviceInfo;
    std::function<bool(const std::string& adoptedProfile, const std::string& machineId)> pullFromDatabase;
  };

  static constexpr std::int64_t kDeviceEntryLifetime = 172'800;  // two days, in seconds

  // The adoption-details file of the profile's home and the account; nullopt without the resource key.
  static std::optional<std::string> adoptionDetailsPath(const OperationProfile& profile, const std::string& account);
  // This computer's device id in the account: "DeviceInfoPath", else the account's entry of
  // "RootDeviceInfoPath"; empty when neither gives one.
  static std::string getDeviceIDForUser(const std::string& account);
  // The channel of a pull kind for the adopted machine id and profile.
  static std::string channelFor(Pull kind, const std::string& consoleAccount, const std::string& machineId,
                                const std::string& adoptedProfile);

  // Acts on the adoption-details file: nothing without it; "isPropogationSkip" not 0 removes it unpulled;
  // otherwise the four pulls run and the file goes when every one was answered. Blocks for the requests.
  void pushDeviceInfoAndPullAllSettingsOnBucketAdoption(const Session& session);
  // One pull: true when the console answered it (content applied, or a quiet answer); a refusal renews
  // the token and counts as unanswered.
  bool pullDetailsForChannelName(const std::string& channel, Pull kind, const Session& session);

  // The device entries of a browsers answer, with the console time in seconds (none: the age rule waits).
  void checkForDeviceInfo(const nlohmann::json& entries, std::optional<std::int64_t> consoleSeconds,
                          const Session& session);
  // The device ids handled for the account, in this session and before.
  std::set<std::string> deviceList(const std::string& account);

 private:
  std::optional<platform::PlistDict> readDetails(const OperationProfile& profile, const std::string& path) const;
  void removeDetails(const OperationProfile& profile, const std::string& path) const;
  void rememberHandled(const std::string& account, const std::string& deviceId);
  void loadHandled(const std::string& account);

  std::mutex mutex_;  // the fields below
  std::set<std::string> deviceList_;
  std::set<std::string> loadedAccounts_;
  std::mutex pullMutex_;  // one adoption pull at a time
};

}  // namespace velmor::daemon
