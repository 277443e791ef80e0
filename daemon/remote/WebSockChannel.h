// The page-command channel ("…_websock") of one watching browser: reads the commands the console page
// writes there and posts each answer back on the same channel, then reads again. A command is carried out
// once per new sequence number; a cycle without an answer leaves the number as it is. Cycles are at least
// one second apart, and failed calls or unknown statuses back off up to 30 seconds. Commands act on the
// channel's own account and profile only: tree views, restores and their destination, the local backup
// drive, settings and drive usage, the system time, logs, error reports and stops. Polling route only.
// Safe to call from any thread; commands run on the channel's thread, one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/remote/ChannelReadWriteOperation.h"
#include "daemon/remote/ConsoleDrives.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleRestores.h"
#include "daemon/remote/PageCommandContext.h"

namespace velmor::daemon {

class WebSockChannel : public ChannelReadWriteOperation {
 public:
  // What the page commands need beyond a channel's host. Every member may be empty.
  struct PageHost {
    // The session's folder name of this computer; empty means the machine name.
    std::function<std::string(const std::string& account)> mpcName;
    // The start time of the next scheduled job; nullopt when there is none.
    std::function<std::optional<std::chrono::system_clock::time_point>()> nextScheduleTime;
    // The machine's IPv4 address; empty means the system's.
    std::function<std::string()> ipAddress;
    // The wall clock of the system time and the log periods; empty means the system's.
    std::function<std::chrono::system_clock::time_point()> now;
    // Whether a volume folder is a network or removable drive; empty means the device list.
    std::function<bool(const std::string& folder)> isNetworkDrive;
    ConsoleDrives::Host drives;
    // How long a listing of a local backup's index may take.
    std::chrono::milliseconds listingDeadline{120'000};
    // The index wrapper's waits; empty means real sleeps.
    std::function<void(std::chrono::milliseconds)> listingPause;
  };

  static constexpr std::chrono::seconds kMinimumCycle{1};
  static constexpr std::chrono::seconds kLongestBackoff{30};
  static constexpr std::chrono::seconds kUnreachablePause{30};

  WebSockChannel(const ChannelParams& params, Host host, PageHost pages);
  WebSockChannel(const ChannelParams& params, Host host);

  std::string channelName() const;
  std::int64_t sequence() const { return sequence_.load(); }
  std::string operationType() const;
  std::string httpsMakeUrl() const;
  std::string responseString() const;

  // One cycle of the loop; the wait before the next one.
  std::chrono::milliseconds pollOnce();

  // One page command (its decoded text) carried out; the answer, or "" for none.
  std::string parseWebSockData(const std::string& text);
  // The text with a tree-view command's name value escaped, so that markup in a folder name survives.
  static std::string escapedTreeViewName(const std::string& text);
  static std::string xmlEscapeCharacters(const std::string& text);

  // The handlers answering from local state.
  void stopOperationForProgressType(long type);
  std::string sendSettingForUser();
  std::string getLBDriveUsage();
  void sendErrorReportClient(const ConsoleItemRecord::Attributes& command, const std::string& profile);
  // The page commands' view of this channel.
  PageCommandContext context() const;

 protected:
  void startPolling() override;

 private:
  ConsoleItemRecord::Attributes settingsAttributes();
  std::string treeView(const ConsoleItemRecord::Attributes& command);
  ConsoleRestores& restores();
  std::chrono::milliseconds backoff();
  void setReadBody();

  const PageHost pages_;
  std::atomic<std::int64_t> sequence_{0};
  std::atomic<int> failures_{0};
  mutable std::mutex stateMutex_;  // the texts below
  std::string operationType_ = "sub";
  std::string httpsMakeUrl_;
  std::string responseString_;
  std::unique_ptr<ConsoleRestores> restores_;  // the channel thread's alone
};

}  // namespace velmor::daemon
