// The "_req" channel of one watching browser: polls every 5 seconds and carries out what the console wrote
// there once per new sequence number (backup-set changes, settings, schedules, periodic cleanup, block,
// disable, install). Every command acts on the channel's own account and profile only. Safe to call from
// any thread; the commands run on the channel's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "daemon/remote/ChannelReadWriteOperation.h"
#include "daemon/remote/ConsoleItemRecord.h"

namespace velmor::daemon {

class RequestChannel : public ChannelReadWriteOperation {
 public:
  static constexpr int kTagApplication = 100;
  static constexpr int kTagStartStop = 1;

  using ChannelReadWriteOperation::ChannelReadWriteOperation;

  std::int64_t sequence() const { return sequence_.load(); }
  // One poll of the channel and what its answer asks (the loop runs it every cycle).
  void pollOnce();

  // Dispatch of a request-channel text (the first record with attributes) by its "channel".
  void parseData(const std::string& content);
  // Fetches the named backup set from its console channel and hands on its confined paths.
  void backupsetParseData(const std::string& name);
  void settingsParseData(const std::string& content, const ConsoleItemRecord::Attributes& record);
  void schedulerParseData(const ConsoleItemRecord::Attributes& record);
  void StartStopParseData(const ConsoleItemRecord::Attributes& record);
  // "RememberDetails" 0 in the profile's last-login details, written as the user's file.
  bool blockProfile();

  // The raw value of an attribute in a received text, exactly as it came (no entity decoding).
  static std::optional<std::string> getContent(const std::string& text);
  static std::optional<std::string> getContentFullExclude(const std::string& text);
  static std::optional<std::string> getContentRestoreSet(const std::string& text);
  // The paths of a fetched backup-set text, cleaned (prefix and backslashes removed), not yet confined.
  static std::vector<std::string> cleanedPaths(const std::string& text);

 protected:
  void startPolling() override;

 private:
  std::atomic<std::int64_t> sequence_{0};
};

}  // namespace velmor::daemon
