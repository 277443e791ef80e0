// The common part of every polling console channel: its identity (account, profile, console server, watching
// browser, computer), the stop and reachability flags, the queue of outgoing work, the poll's cadence, the
// drain of record pushes and the pushes themselves, and the hand-over of core operations to the daemon.
// A channel is a platform::Operation whose main() polls until it is stopped; every pause is a wait on the
// injected clock that a stop ends at once. It reaches its session through a weak pointer and never keeps it
// alive. Fields are atomics or under one mutex; the queue's append, take and clear are atomic with respect to
// each other. Safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/remote/ChannelParams.h"
#include "daemon/remote/ConsoleAnswer.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/ConsoleSession.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Operation.h"

namespace velmor::daemon {

class ChannelReadWriteOperation : public platform::Operation, public ConsoleChannelOperation {
 public:
  // What a channel needs of the daemon. Every member may be empty: the channel then skips that step.
  struct Host {
    // The session that supplies the token and the route; the propagation channel has none.
    std::weak_ptr<ConsoleSession> session;
    // Empty means the real clock.
    std::shared_ptr<platform::Clock> clock;
    // One console request; empty means the HTTPS request form to the channel's server and port.
    std::function<std::optional<ConsoleAnswer>(const std::string& api, const std::string& body)> call;
    // The console settings store; empty means the one that applies nothing.
    std::shared_ptr<ConsoleRecords> store;
    // The local user of a profile.
    std::function<std::optional<OperationProfile>(const std::string& profile)> profileForName;
    // The account's kind; non-zero kinds start operations with "serverType" 1.
    std::function<int(const std::string& account)> typeOfUser;
    // Hands a core-operation request to the daemon's switch (on its main queue).
    std::function<void(const CoreOperationRequest& request)> coreOperation;
    // One client-link message to the account's application on the profile.
    std::function<void(const nlohmann::json& message, int tag, const std::string& profile, const std::string& account)>
        sendToApplication;
    // One client-link message to the profile's monitor (tag 1).
    std::function<void(const std::string& profile, const nlohmann::json& message)> sendToMonitor;
    // The profile is recorded as blocked for the account.
    std::function<void(const std::string& profile, const std::string& account)> blockForProfile;
    // The account's propagation channel no longer serves the profile.
    std::function<void(const std::string& account, const std::string& profile)> stopPropagationChannel;
    // Whether the monitor runs for the console user; and its start as that user, in that user's session.
    std::function<bool()> isMonitorRunning;
    std::function<void()> launchMonitor;
    // The marker that tells the monitor to install itself at its next start; false when it was not written.
    std::function<bool()> writeRemoteInstallMarker;
    // Whether a path lies on a volume mounted now, and whether a folder is a local user's home (path
    // confinement); empty means the system's.
    std::function<bool(const std::string& path)> isOnMountedVolume;
    std::function<bool(const std::string& folder)> isUserHome;
  };

  static constexpr std::chrono::seconds kCycle{5};

  ChannelReadWriteOperation(const ChannelParams& params, Host host);
  ~ChannelReadWriteOperation() override;

  const std::string& userName() const { return userName_; }
  const std::string& profileName() const { return profileName_; }
  const std::string& serverIP() const { return serverIP_; }
  const std::string& portNo() const { return portNo_; }
  const std::string& browserId() const { return browserId_; }
  const std::string& machineName() const { return machineName_; }
  const std::string& macId() const { return macId_; }
  const std::string& parentName() const { return parentName_; }

  bool stopOperation() const { return stopOperation_.load(); }
  // The loop ends after its current request; a pause ends at once.
  void setStopOperation() override;
  bool isRemoteReachability() const { return isRemoteReachability_.load(); }
  // The "NetworkReachbilityNotificationForRemote" notice: reachable only for the integer 1.
  void networkReachability(std::int64_t rechability) { isRemoteReachability_ = rechability == 1; }

  // The queue of outgoing work, oldest first.
  void appendRequest(const nlohmann::json& request) override;
  std::optional<nlohmann::json> takeRequest();
  void clearRequestQueue();
  // Empties the queue and appends under one lock, so no older entry follows the new one.
  void clearRequestQueueAndAppend(const nlohmann::json& request);
  std::vector<nlohmann::json> requestQueue() const;

  // While the console can be reached: every queued record-push request, in queue order, by its
  // "channelName"; an unknown one is dropped. While it cannot, the requests wait. The argument is not read.
  void sendRequestQueueData(const std::string& channelName) override;
  // One record-push request ({"type", "channelName"[, "BackupType"]}).
  void sendRecordPush(const nlohmann::json& request);

  // The record pushes.
  void updateSettingsPersistence(const std::string& type);
  void updateSchedulerPersistence(const nlohmann::json& request);
  void updateBackupsetPersistence(const std::string& type);
  void updatePeriodicCleanupPersistence(const nlohmann::json& request);
  // The scrambled backup-set list text of "OnlineBackupSet" (else the local set) of the profile: one line per
  // path with CR LF, "/" before it for an existing folder.
  std::string getBackupsetChanges(const std::string& type, const std::string& profile, const std::string& account);

  // A core operation (0 start, 1 pause, 2 resume, 3 stop) of the channel's account and profile.
  void performAction(int action, const nlohmann::json& details);
  // The request performAction() hands on.
  CoreOperationRequest coreOperationRequest(int action, const nlohmann::json& details) const;

  // The session's route; without a session, false.
  bool shouldFollowPollingFlow() const;
  // The roots of the console's tree view of the profile's home.
  void initializeDefaultArray();
  nlohmann::json defaultArray() const;

  // The console form of the account name.
  std::string consoleAccount() const;

 protected:
  void main() override;
  // The channel's loop; main() runs it with the reachability notice observed.
  virtual void startPolling() = 0;

  // Waits one cycle (or the given time); false when the channel stopped meanwhile.
  bool pause() { return pauseFor(kCycle); }
  bool pauseFor(std::chrono::steady_clock::duration length);
  // One request; nullopt when nothing usable came back.
  std::optional<ConsoleAnswer> call(const std::string& api, const std::string& body) const;
  // The token of the next request; empty without one.
  virtual velmor::ServerTimeToken currentToken() const;
  std::shared_ptr<ConsoleSession> session() const { return host_.session.lock(); }
  ConsoleRecords& store() const;
  const Host& host() const { return host_; }
  // account' + machine id + profile.
  std::string channelPrefix() const;
  // One push of content to a console channel; false when it failed.
  bool push(const std::string& channelName, const std::string& content);

 private:
  const std::string userName_, profileName_, serverIP_, portNo_, browserId_, machineName_, macId_, parentName_,
      httpsServerDomainName_;
  const Host host_;
  const std::shared_ptr<ConsoleRecords> fallbackStore_;
  const bool hasSession_;

  std::atomic<bool> stopOperation_{false};
  std::atomic<bool> isRemoteReachability_{true};

  mutable std::mutex mutex_;  // the queue, the default array and the pause
  std::condition_variable stopped_;
  std::deque<nlohmann::json> requestQueue_;
  nlohmann::json defaultArray_ = nlohmann::json::array();
  std::mutex drainMutex_;  // one drain at a time, so pushes leave in queue order
};

}  // namespace velmor::daemon
