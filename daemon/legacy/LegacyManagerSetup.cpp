/*
 * Keeps the work folder and its control files in step with a run: createTempFilePaths builds the
 * folder from the profile, restore flag and user folder set until then, and the cancel and
 * throttle writers do nothing before that. The throttle value comes from the preferences and the
 * idle-state file and goes to both the folder and the delegate. Blocks for the main queue pass a
 * shared gate that closeMainGate shuts, so none starts after that.
 */
#include "daemon/legacy/LegacyManagerSetup.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/EngineTrace.h"

namespace velmor::daemon {

LegacyManagerSetup::LegacyManagerSetup(std::shared_ptr<platform::Clock> clock,
                                       std::shared_ptr<platform::DispatchQueue> mainQueue, std::string runName)
    : clock_(clock ? std::move(clock) : platform::Clock::real()),
      main_(mainQueue ? std::move(mainQueue) : platform::DispatchQueue::main()),
      runName_(std::move(runName)) {}

void LegacyManagerSetup::setThrottleSources(std::string preferenceList, std::string idleStateFile) {
  preferenceList_ = std::move(preferenceList);
  idleStateFile_ = std::move(idleStateFile);
}

std::optional<platform::SecureFile::Owner> LegacyManagerSetup::owner() const {
  // Only root can hand files to another user, so any other process, or a profile without a name,
  // gets no owner.
  if (::geteuid() != 0 || profile_.name.empty()) return std::nullopt;
  return platform::SecureFile::Owner{profile_.uid, profile_.gid};
}

void LegacyManagerSetup::deleteTempFilePaths() {
  if (workFolder_) workFolder_->remove();
}

bool LegacyManagerSetup::createTempFilePaths() {
  workFolder_ = std::make_unique<OperationWorkFolder>(userFolder_, isRestore_ ? 2 : 0, owner());
  std::string error;
  if (!workFolder_->createOperationSupportPaths(error)) {
    EngineTrace::interactive(runName_ + "'s work folder cannot be made: " + error, true);
    return false;
  }
  setCancel(false);
  if (!isRestore_) setBandwidthThrottle();
  return true;
}

void LegacyManagerSetup::removeTempFilePaths() {
  if (workFolder_) workFolder_->remove();
}

void LegacyManagerSetup::setCancel(bool cancel) {
  if (workFolder_) workFolder_->writeCancelValue(cancel ? OperationWorkFolder::kCancelValue : "0");
}

void LegacyManagerSetup::startRSyncOperation() {
  if (workFolder_) workFolder_->writeCancelStatusInPlist(false);
}

const std::string& LegacyManagerSetup::workFolder() const {
  // The static string gives callers a reference that stays valid while there is no work folder.
  static const std::string none;
  return workFolder_ ? workFolder_->path() : none;
}

std::string LegacyManagerSetup::sourceFile(int engine) const {
  // Joined without a separator, so the folder's path has to end in "/".
  return workFolder() + (engine == 1 ? "SourceA" : "SourceB");
}

std::string LegacyManagerSetup::getCurrentBandwidthThrottleValeKey() const {
  return BandwidthThrottleSetting::getCurrentBandwidthThrottleValeKey(
      throttlePreferences(), !idleStateFile_.empty() && std::filesystem::exists(idleStateFile_));
}

std::string LegacyManagerSetup::getBandwidthThrottleVale() const {
  return BandwidthThrottleSetting::getBandwidthThrottleVale(throttlePreferences(),
                                                           getCurrentBandwidthThrottleValeKey());
}

void LegacyManagerSetup::setBandwidthThrottleValue(const std::string& value) {
  if (workFolder_) workFolder_->writeBandwidthThrottleValue(value);
}

std::optional<std::string> LegacyManagerSetup::bandWidthThrottleValue() const {
  if (!workFolder_) return std::nullopt;
  return platform::SecureFile::readOwned(workFolder_->bandwidthFilePath(),
                                         platform::SecureFile::kSmallFileBytes, owner());
}

void LegacyManagerSetup::initBandwidthThrottle() {
  const std::string value = getBandwidthThrottleVale();
  const std::string key = getCurrentBandwidthThrottleValeKey();
  {
    // The lock covers only the two remembered strings; the delegate and the file write run outside
    // it and hold up no other thread.
    std::lock_guard lock(counters_);
    previousThrottle_ = value;
    throttleKey_ = key;
  }
  tellDelegate([&](LegacyEngineManagerDelegate& d) { d.bandwidthThrottleValueDidChanged(value, key); });
  setBandwidthThrottleValue(value);
  EngineTrace::interactive("initBandwidthThrottle:  Bandwidth Throttle Value " + value, false);
}

void LegacyManagerSetup::setBandwidthThrottle() {
  if (paused_.load()) return;
  const std::string value = getBandwidthThrottleVale();
  const std::string key = getCurrentBandwidthThrottleValeKey();
  {
    std::lock_guard lock(counters_);
    // Either change counts: the same value under a new key is still written and told.
    if (value == previousThrottle_ && key == throttleKey_) return;
    previousThrottle_ = value;
    throttleKey_ = key;
  }
  setBandwidthThrottleValue(value);
  tellDelegate([&](LegacyEngineManagerDelegate& d) { d.bandwidthThrottleValueDidChanged(value, key); });
}

void LegacyManagerSetup::closeMainGate() {
  // A running block holds this mutex, so the call returns only once that block has ended. Calling
  // it from inside such a block would deadlock.
  std::lock_guard lock(gate_->mutex);
  gate_->alive.store(false);
}

void LegacyManagerSetup::postToMain(std::function<void()> block) {
  // The block carries its own share of the gate and can still check it after the manager is gone.
  main_->async([gate = gate_, block = std::move(block)] {
    std::lock_guard lock(gate->mutex);
    if (gate->alive.load()) block();
  });
}

void LegacyManagerSetup::onMainAndWait(const std::function<void()>& block) {
  // Waiting here for a block queued behind the current one would never end.
  if (main_->isCurrent()) return block();
  auto gate = gate_;
  // Promise and block are owned by the queued lambda, because the waiter may have returned before
  // it runs.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  main_->async([gate, done, block] {
    {
      std::lock_guard lock(gate->mutex);
      if (gate->alive.load()) block();
    }
    // Set even when the block was skipped, so the waiter is released either way.
    done->set_value();
  });
  // The main queue may never get to the block during teardown; the 20 ms poll notices the closed
  // gate and gives up.
  while (future.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout)
    if (!gate->alive.load()) return;
}

}  // namespace velmor::daemon
