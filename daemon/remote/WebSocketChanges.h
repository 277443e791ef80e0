// The WebSocket route of one console session: its addresses and headers, its lasting WebSocketChannel, the
// computer's registration in the console's "userinformation" table and the read of its record, the record
// pushes of the session's queue into the console's tables, the adoption push of a device and the pull of
// an adopted computer's settings. Table reads and writes go through the session's table call (the console
// settings store's retrying forms) or, without one, the console-database connector, one attempt each, a 4009
// close renewing the session's token. Owned by the session (ConnectedChannels), which
// hands in what it knows through Session. Safe to call from any thread; the table operations block.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"
#include "daemon/remote/ConsoleDatabaseConnector.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/DeviceAdoption.h"
#include "daemon/remote/WebSocketChannel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class WebSocketChanges {
 public:
  struct Session {
    std::function<std::string()> userName, profileName, parentName, serverIP, macID, machineName, nickName;
    // The console's WebSocket port ("443" unless a setting says otherwise).
    std::string port = "443";
    std::function<velmor::ServerTimeToken()> token;
    // Asks for a new token; the session keeps it.
    std::function<void()> resetServerTime;
    std::function<bool()> isReachable, isAwake;
    // The channel opened (the user-groups request goes then); empty does nothing.
    std::function<void()> channelConnected;
    // The next entry of the session's record queue ({"type", "data"}); nullopt when it is empty.
    std::function<std::optional<nlohmann::json>()> takeRecord;
    // Runs a blocking step off the caller's thread.
    std::function<void(std::function<void()>)> runInBackground;
    std::shared_ptr<ConsoleDatabaseConnector> connector;
    // One table write or read with its own retries and token renewal; the parsed answer or nullopt. Empty:
    // one attempt through connector.
    std::function<std::optional<nlohmann::json>(ConsoleDatabaseOperation operation, const std::string& url,
                                                const nlohmann::json& content, const std::string& table,
                                                const velmor::ServerTimeToken& token)>
        tableCall;
    // Where an adopted computer's records go: settings, schedules and backup sets to the merges of pulled
    // settings (record text, or the backup set's content); cleanup records to the settings store. Empty
    // skips them.
    std::function<void(DeviceAdoption::Pull kind, const std::string& content)> applyAdopted;
    std::shared_ptr<ConsoleRecords> records;
    std::shared_ptr<platform::Clock> clock;
  };

  static constexpr int kAdoptionAttempts = 3;
  static constexpr std::chrono::seconds kAdoptionRetryWait{2};

  explicit WebSocketChanges(Session session);
  ~WebSocketChanges();

  // B(x): Base64 of x's UTF-8 bytes with every "/" replaced by the console's token.
  static std::string segment(const std::string& text);
  // The account segment of a user and parent name.
  static std::string accountSegment(const std::string& user, const std::string& parent);

  // The notification URL of this computer and profile (names lower-cased).
  std::string notificationURL() const;
  // The database URL of the account (the parent's when there is one), names lower-cased.
  std::string fetchWebSocketURLForDBReadWrite() const;
  // The upgrade headers of the notification channel, in order.
  WebSocketChannel::Headers channelHeaders() const;

  void startWebsocketChannel();
  void stopWebsocketChannel();
  std::shared_ptr<WebSocketChannel> webSocketChannel() const;

  // The identity keys of the route's records.
  nlohmann::json identity() const;
  // The registration record; `registration` replaces the default one. Then the account record is read.
  void registerMacUsingWebSocketConnectionWithDictionary(const std::optional<nlohmann::json>& registration);
  std::optional<nlohmann::json> getAccountStatusUsingWebSocketConnection();

  // One table write or read: the parsed answer, nullopt when none came. A refused token is renewed.
  std::optional<nlohmann::json> writeToDB(const std::string& url, const nlohmann::json& content,
                                          const std::string& table);
  std::optional<nlohmann::json> readFromDB(const std::string& url, const nlohmann::json& content,
                                           const std::string& table);

  // Drains the session's record queue into the console's tables, in queue order. While another call drains,
  // returns at once and leaves its records to that drain.
  void updatePersistentStorageForWebSocketFlow();
  // The table and content of one queue entry; nullopt for a kind the route does not push.
  std::optional<std::pair<std::string, nlohmann::json>> recordForEntry(nlohmann::json entry) const;

  // The adoption of a device ({"device_id", "Profile", "uid", "dtime"}): pushed on the device's notification
  // URL, retried after 2 s on any failure, three attempts in all. Blocks.
  void pushDeviceInfoViaWebsocketOnMachineAdoptForDevice(const nlohmann::json& device, int retry);
  std::string createWebsockURL(const nlohmann::json& device) const;
  // The adopted computer's settings, schedules, cleanup records and backup sets applied to this profile;
  // false when the console did not answer.
  bool pullAllSettingsOnBucketAdoptionForProfileFromDB(const std::string& profile, const std::string& machineId);

 private:
  // Pushes queued records until the queue is empty; drainMutex_ held.
  void drainQueue();
  void parseSchedulerDataFromAdoptedMachine(const nlohmann::json& records);
  void parseSettimgsDataFromAdoptedMachine(const nlohmann::json& records);
  void parseConfigDataFromAdoptedMachine(const nlohmann::json& records);
  void parseBackupSetFromAdoptedMachine(const nlohmann::json& records);
  std::optional<nlohmann::json> exchange(const std::string& url, ConsoleDatabaseOperation operation,
                                         const nlohmann::json& content, const std::string& table);
  bool waitFor(std::chrono::steady_clock::duration delay);
  std::string aname() const;

  const Session session_;
  const std::shared_ptr<platform::Clock> clock_;
  mutable std::mutex mutex_;  // the channel
  std::shared_ptr<WebSocketChannel> channel_;
  std::mutex drainMutex_;  // one drain at a time, so records leave in queue order
  std::atomic<bool> drainWanted_{false};  // records came while a drain ran: it goes round once more
};

}  // namespace velmor::daemon
