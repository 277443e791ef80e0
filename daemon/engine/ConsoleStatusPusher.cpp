#include "daemon/engine/ConsoleStatusPusher.h"

#include "daemon/engine/ConsoleProgressItem.h"

namespace velmor::daemon {

ConsoleStatusPusher::ConsoleStatusPusher(Channels channels, std::shared_ptr<platform::Clock> clock,
                                         std::string userName, bool isRestore, std::string transferModeKey)
    : channels_(std::move(channels)),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      userName_(std::move(userName)),
      opType_(isRestore ? "Restore" : "Backup"),
      prgType_(isRestore ? "3" : "1"),
      transferModeKey_(std::move(transferModeKey)) {
  remoteProgressLastUpdateDate_ = clock_->now();
}

std::vector<std::shared_ptr<ConsoleProgressChannel>> ConsoleStatusPusher::channels() const {
  return channels_ ? channels_() : std::vector<std::shared_ptr<ConsoleProgressChannel>>{};
}

void ConsoleStatusPusher::startUpdatingRemoteWithPreparingFileList() {
  {
    std::lock_guard lock(mutex_);
    remoteProgressLastUpdateDate_ = clock_->now();
    remoteProgressLastCompletedPercentage_ = 0;
  }
  sendRemotePreparingFileList();
  std::lock_guard lock(timerMutex_);
  if (preparingLoop_ || stop_.load()) return;
  preparingLoop_ = std::make_unique<platform::RunLoop>();
  platform::RunLoop* loop = preparingLoop_.get();
  remotePreparingFileListTimer_ = std::make_unique<platform::Timer>(
      *loop, kPreparingInterval, true,
      [this, loop] {
        // The flag ends the pushes at their next tick, and the thread with them.
        if (stop_.load())
          loop->stop();
        else
          sendRemotePreparingFileList();
      },
      clock_);
  preparingThread_ = std::thread([loop] { loop->run(); });
}

ConsoleStatusPusher::~ConsoleStatusPusher() { stopPreparingPushes(); }

void ConsoleStatusPusher::stopPreparingPushes() {
  stop_.store(true);
  std::lock_guard lock(timerMutex_);
  if (remotePreparingFileListTimer_) remotePreparingFileListTimer_->invalidate();
  if (preparingLoop_) preparingLoop_->stop();
  if (preparingThread_.joinable()) preparingThread_.join();
}

void ConsoleStatusPusher::sendRemotePreparingFileList() {
  // Checked and queued under the lock the stop item takes, so a tick already under way can never land
  // after the stop item.
  std::lock_guard lock(mutex_);
  if (stop_.load()) return;
  const std::string item = ConsoleProgressItem::preparing(opType_, userName_, prgType_);
  for (const auto& channel : channels()) {
    if (!channel) continue;
    if (channel->takesAttributes())
      channel->pushAttributes(ConsoleProgressItem::preparingAttributes(opType_, userName_, prgType_));
    else
      channel->appendItem(item);
  }
}

void ConsoleStatusPusher::sendRemoteOperationProgressWithData(const platform::PlistDict& progressData) {
  const auto found = progressData.find("RemotePercentage");
  const double percentage = found == progressData.end() ? 0 : found->second.doubleValue();
  // Held while queueing too, so the stop item can never be overtaken by a push already under way.
  std::lock_guard lock(mutex_);
  if (completed_.load()) return;
  const auto now = clock_->now();
  if (now - remoteProgressLastUpdateDate_ <= kMinimumInterval || percentage <= remoteProgressLastCompletedPercentage_)
    return;
  remoteProgressLastUpdateDate_ = now;
  remoteProgressLastCompletedPercentage_ = percentage;
  const auto values = ConsoleProgressItem::fromProgressData(progressData, transferModeKey_);
  const std::string item = ConsoleProgressItem::progress(values, opType_, userName_, prgType_);
  // The first progress ends the preparing pushes, and no preparing item may follow it.
  const bool first = !stop_.exchange(true);
  for (const auto& channel : channels()) {
    if (!channel) continue;
    if (channel->takesAttributes()) {
      // The WebSocket route's record gives the file's size in bytes.
      auto bytes = values;
      const auto size = progressData.find("fileSizeInBytes");
      bytes.fsize = size == progressData.end() ? std::string() : size->second.stringValue();
      channel->pushAttributes(ConsoleProgressItem::progressAttributes(bytes, opType_, userName_, prgType_));
    } else if (first) {
      channel->clearItemsAndAppend(item);
    } else {
      channel->appendItem(item);
    }
  }
}

void ConsoleStatusPusher::completeUpdatingRemoteProgressChannel() {
  stop_.store(true);
  std::lock_guard lock(mutex_);  // a progress push under way is queued before the stop item
  completed_.store(true);
  const std::string item = ConsoleProgressItem::stop(opType_, userName_, prgType_);
  for (const auto& channel : channels()) {
    if (!channel) continue;
    if (channel->takesAttributes())
      channel->pushAttributes(ConsoleProgressItem::stopAttributes(opType_, userName_, prgType_));
    else
      channel->clearItemsAndAppend(item);
  }
}

}  // namespace velmor::daemon
