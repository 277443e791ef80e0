#include "app/restore/OlderProgressRouter.h"

#include <chrono>

#include "common/foundation/DKUtilityFormats.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

namespace {

using nlohmann::json;

std::string errorStringOf(const json& data) {
  if (!data.is_object()) return {};
  const auto it = data.find("ErrorString");
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

OlderProgressRouter::OlderProgressRouter(RestoreTabState& state, RestoreProgressPresenter& presenter,
                                         RestoreProgressView* view, std::shared_ptr<platform::Clock> clock,
                                         platform::DispatchTimer::Poster post)
    : state_(state),
      presenter_(presenter),
      view_(view),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      post_(post ? std::move(post) : [](std::function<void()> block) {
        platform::DispatchQueue::main()->async(std::move(block));
      }) {}

OlderProgressRouter::~OlderProgressRouter() {
  *alive_ = false;
  if (timer_) timer_->cancel();
}

bool OlderProgressRouter::didreceiveProgressMessage(const json& pair) {
  if (!pair.is_array() || pair.size() < 2 || !pair[1].is_string()) return false;
  const json& data = pair[0];
  const std::string progressState = pair[1].get<std::string>();
  if (progressState == "Start") {
    presenter_.operationDidStart();
  } else if (progressState == "SizeCalculated") {
    presenter_.operationDidFinishFileListGeneration();
  } else if (progressState == "InProgress") {
    presenter_.operationDidReceiveData(data.is_object() ? data : json::object());
  } else if (progressState == "Success") {
    removeJob();
    presenter_.operationDidFinishSuccessfully(data.is_object() ? data : json::object());
  } else if (progressState == "FailWithError") {
    removeJob();
    presenter_.operationDidFailWithError(errorStringOf(data), data.is_object() ? data : json::object());
  } else if (progressState == "Cancel") {
    removeJob();
    presenter_.operationDidCancel(data.is_object() ? data : json::object());
  } else if (progressState == "FailWithOverQuota") {
    removeJob();
    presenter_.operationDidFailWithOverQuota(errorStringOf(data));
  } else if (progressState == "Elapsedtime") {
    startElapsedClock();
  } else if (progressState == "Retry") {
    presenter_.operationStartedRetrying();
  } else {
    return false;  // "BandwidthChanged" and states this route does not know
  }
  return true;
}

void OlderProgressRouter::removeJob() {
  if (!view_) return;
  if (state_.isInteractive) {
    if (state_.mIsLocalDiskRestore) view_->removeJob("IntLocalRestore");
    view_->removeJob("IntRestore");
  } else {
    view_->removeJob("SchRestore");
  }
}

void OlderProgressRouter::startElapsedClock() {
  // One clock: a later "Elapsedtime" starts it again at zero instead of adding another.
  if (timer_) timer_->cancel();
  started_ = clock_->now();
  timer_ = std::make_unique<platform::DispatchTimer>(post_, clock_);
  std::weak_ptr<bool> alive = alive_;
  timer_->setEventHandler([this, alive] {
    if (const auto still = alive.lock(); still && *still) updateBackupRestoreScreenTime();
  });
  timer_->setTimer(std::chrono::seconds(1), std::chrono::seconds(1));
  timer_->resume();
}

void OlderProgressRouter::updateBackupRestoreScreenTime() {
  if (!state_.isRestoreRunning) {
    if (timer_) timer_->cancel();
    return;
  }
  // The seconds since the clock started, read from the clock: merged ticks lose no time.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - started_).count();
  if (view_) view_->setElapsedTime(elapsedText(seconds));
}

std::string OlderProgressRouter::elapsedText(long long seconds) {
  if (seconds < 0) seconds = 0;
  return velmor::DKUtility::timeDisplayFormatHour(static_cast<int>(seconds / 3600), static_cast<int>((seconds % 3600) / 60),
                                          static_cast<int>(seconds % 60));
}

}  // namespace velmor::app
