// The progress the web console's watching browsers see while an operation runs: preparing items until
// the first progress, then a progress item at most every 5 seconds and only when the percentage grew,
// and the stop item last. Items go to every progress channel of the profile's console link; without a
// link nothing is sent. A session on the WebSocket route takes each item as its attributes instead, with
// the file's size in bytes as "fsize". The preparing items repeat every 10 seconds on a thread of their own until the
// first progress or the stop. Owned by the operation's logs controller; safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/engine/ConsoleProgressChannel.h"
#include "daemon/engine/ConsoleProgressItem.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"

namespace velmor::daemon {

class ConsoleStatusPusher {
 public:
  // The progress channels of the profile's console link now; empty without a link.
  using Channels = std::function<std::vector<std::shared_ptr<ConsoleProgressChannel>>()>;
  static constexpr std::chrono::seconds kMinimumInterval{5};
  static constexpr std::chrono::seconds kPreparingInterval{10};

  // isRestore chooses "Restore"/"3" over "Backup"/"1" as the items' operation and progress types.
  ConsoleStatusPusher(Channels channels, std::shared_ptr<platform::Clock> clock, std::string userName,
                      bool isRestore,
                      std::string transferModeKey = std::string(ConsoleProgressItem::kTransferModeKey));
  // Ends the preparing pushes and waits for their thread.
  ~ConsoleStatusPusher();
  ConsoleStatusPusher(const ConsoleStatusPusher&) = delete;
  ConsoleStatusPusher& operator=(const ConsoleStatusPusher&) = delete;

  // Marks the start (the interval and the percentage count from here), pushes a preparing item and repeats
  // it every 10 seconds until progress begins or the operation ends. Call once.
  void startUpdatingRemoteWithPreparingFileList();
  // One preparing push, unless progress has begun.
  void sendRemotePreparingFileList();
  // One progress message's "progressData".
  void sendRemoteOperationProgressWithData(const platform::PlistDict& progressData);
  // The stop item, last in every channel: later progress is dropped.
  void completeUpdatingRemoteProgressChannel();

  bool stopUpdatingRemoteWithPreparingFileList() const { return stop_.load(); }

 private:
  std::vector<std::shared_ptr<ConsoleProgressChannel>> channels() const;
  void stopPreparingPushes();

  Channels channels_;
  std::shared_ptr<platform::Clock> clock_;
  const std::string userName_;
  const std::string opType_;
  const std::string prgType_;
  const std::string transferModeKey_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> completed_{false};  // after the stop item nothing more is queued
  std::mutex mutex_;  // the last push's time and percentage
  platform::Clock::SteadyTime remoteProgressLastUpdateDate_{};
  double remoteProgressLastCompletedPercentage_ = 0;
  // The preparing pushes' own loop, timer and thread; the timer is made and dropped under timerMutex_.
  std::mutex timerMutex_;
  std::unique_ptr<platform::RunLoop> preparingLoop_;
  std::unique_ptr<platform::Timer> remotePreparingFileListTimer_;
  std::thread preparingThread_;
};

}  // namespace velmor::daemon
