// The monitor's end of the client link: the desktop programs' shared connection (port-file and listener
// checks, framing, back-off), introduced by "PingFromMonitor", with the monitor's own requests on top.
// Signing out keeps the link. Main thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/widgets/DaemonLink.h"
#include "common/widgets/DaemonLinkReceiver.h"

namespace velmor::monitor {

class MonitorDaemonLink {
 public:
  // Tags of the monitor's writes (the link does not put them on the wire).
  static constexpr int kPingTag = 3;
  static constexpr int kResumeStateTag = 8;
  static constexpr int kPermissionTag = 9;
  static constexpr int kCoreOperationTag = 100;
  enum CoreAction { kPause = 1, kResume = 2, kStop = 3 };

  struct Context {
    // `loggedInProfile`: the user of the process's own uid.
    std::string profileName;
    // The shared `User`'s user name.
    std::function<std::string()> accountUserName;
    // The log view's in-progress operations; taken for the ping, then emptied.
    std::function<nlohmann::json()> inProgress;
    std::function<void()> clearInProgress;
    // The scheduler's followed job: its user and its type (1 a restore).
    std::function<std::string()> currentScheduleUser;
    std::function<int()> currentScheduleType;
    // The console user and whether the account is a dedup one.
    std::function<std::string()> consoleUserName;
    std::function<bool()> isDedupServer;
    // The account is the storage service's (`isZTSUser:`); others are served over rsync.
    std::function<bool()> isStorageServiceAccount;
  };

  // Requires: receiver outlives the link.
  MonitorDaemonLink(DaemonLink::Options options, Context context, DaemonLinkReceiver& receiver);

  // Makes a new connection (each sign-in does).
  void connectToDaemon() { link_->connectToDaemon(); }
  bool sendData(const nlohmann::json& message, int tag) { return link_->sendData(message, tag); }
  bool isConnected() const { return link_->isConnected(); }
  DaemonLink& link() { return *link_; }

  nlohmann::json pingMessage() const;
  // The "clientCoreOperation" data: the caller's keys first, then the monitor's.
  nlohmann::json coreOperationRequest(const nlohmann::json& details, int action) const;
  bool sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details, int action);
  bool changePermission();

  // The keys after "type" and "data" in the monitor's message fields.
  static const std::vector<std::string>& messageFieldKeys();

 private:
  Context context_;
  std::unique_ptr<DaemonLink> link_;
};

}  // namespace velmor::monitor
