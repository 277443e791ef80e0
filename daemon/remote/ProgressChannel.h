// The "_progress" channel of one watching browser. Every 5 seconds it polls the channel: a console record
// naming the profile's online or local backup set starts that backup through the daemon's core-operation
// switch, once per new sequence number. In the same cycle it pushes the oldest queued progress record, so
// records leave one per cycle in the order queued; the poll after a cycle that pushed goes to "push".
// Feeders append record texts from any thread. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "daemon/engine/ConsoleProgressChannel.h"
#include "daemon/remote/ChannelReadWriteOperation.h"

namespace velmor::daemon {

class ProgressChannel : public ChannelReadWriteOperation, public ConsoleProgressChannel {
 public:
  using ChannelReadWriteOperation::ChannelReadWriteOperation;

  std::int64_t sequence() const { return sequence_.load(); }
  std::string operationType() const;
  std::string channelName() const { return channelPrefix() + browserId() + "_progress"; }

  // One progress record (a ConsoleProgressItem text), sent as it is.
  void appendItem(const std::string& item) override { appendRequest(item); }
  void clearItems() override { clearRequestQueue(); }
  void clearItemsAndAppend(const std::string& item) override { clearRequestQueueAndAppend(item); }
  // Progress records leave one per cycle; record-push requests that land here go out with them.
  void sendRequestQueueData(const std::string& channelName) override { (void)channelName; }

  // One cycle: the poll, what it asks, and the push of one queued record.
  void pollOnce();
  // A remote start: the record's "backupsetname" (or the one kept from the last request).
  void parseData(const std::string& content);

 protected:
  void startPolling() override;

 private:
  void pushRecord(const std::string& record);

  std::atomic<std::int64_t> sequence_{0};
  mutable std::mutex namesMutex_;
  std::string operationType_ = "sub";
  std::string backUpSetName_;
};

}  // namespace velmor::daemon
