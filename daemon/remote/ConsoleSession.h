// What the rest of remote management asks of a profile's console session (ConnectedChannels) and of its
// browser channels. Tests substitute their own. Implementations are safe to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/core/ConsoleSessionHandle.h"

namespace velmor::daemon {

// One browser's channel operation of a session.
class ConsoleChannelOperation {
 public:
  virtual ~ConsoleChannelOperation() = default;
  // Appends a record-push request {"type", "channelName"[, "BackupType"]}; atomic with the channel's drain.
  virtual void appendRequest(const nlohmann::json& request) = 0;
  // Pushes what the request queue holds for the channel name.
  virtual void sendRequestQueueData(const std::string& channelName) = 0;
  // The browser went away: the operation ends at its next check.
  virtual void setStopOperation() {}
};

class ConsoleSession : public ConsoleSessionHandle {
 public:
  virtual std::string serverIP() const = 0;
  virtual velmor::ServerTimeToken serverTime() const = 0;
  virtual std::string macID() const = 0;
  virtual std::string parentName() const = 0;
  virtual bool shouldFollowPollingFlow() const = 0;
  virtual bool disableState() const = 0;
  virtual bool stopOperation() const = 0;

  // The channel operations of the watching browsers, as they are now.
  virtual std::vector<std::shared_ptr<ConsoleChannelOperation>> channelOperations() const = 0;
  // Appends {"type", "data"} to the record queue (under its lock).
  virtual void appendRecord(const std::string& type, const std::string& data) = 0;
  // Pushes the record queue; with checkAccountStatus the console's status is read first.
  virtual void updatePersistentStorage(bool checkAccountStatus) = 0;
  // The session writes a change to the console's records itself (no browser watches).
  virtual void pushDataToDBForChannelType(const std::string& channelType) = 0;
  // Web access switched on or off for the profile.
  virtual void enableRemoteManage(bool enable) = 0;
  // The settings (and so perhaps the computer's name) changed.
  virtual void settingsChanged() = 0;
  // After a sign-in to the same console: device information pushed and settings pulled.
  virtual void pushDeviceInfoAndPullAllSettingsOnBucketAdoption() = 0;
  // The first data of a new session: its log changes queued and the record queue pushed.
  virtual void uploadFirstData() = 0;
};

}  // namespace velmor::daemon
