/*
 * Applies the quota rule to the status item on each tick. tick() collects the inputs from the
 * host's functions and the shared state, lets QuotaStatus decide, and carries out only what the
 * outcome sets. The blink timer exists exactly while blinking is on, so its pointer doubles as the
 * flag fed back into the next decision.
 */
#include "monitor/quota/QuotaImage.h"

#include <utility>

#include "platform/DispatchQueue.h"

namespace velmor::monitor {

// The order of the members matters: state_ refers to *ownState_ when the host gives no state, so
// host_ and ownState_ must be declared before it.
QuotaImage::QuotaImage(Host host, std::shared_ptr<platform::Clock> clock)
    : host_(std::move(host)),
      clock_(std::move(clock)),
      ownState_(host_.state ? nullptr : std::make_unique<MonitorState>()),
      state_(host_.state ? *host_.state : *ownState_) {}

// The timer's handler captures this, so it must not outlive the object.
QuotaImage::~QuotaImage() { stopBlinking(); }

void QuotaImage::tick() {
  const auto file = host_.quotaFile ? host_.quotaFile() : std::nullopt;
  if (!file) return;
  QuotaStatus::Inputs in;
  in.figures = QuotaStatus::figuresOf(*file);
  // Without usable figures the tick ends here, and image, tooltip and a running blink stay as they
  // are.
  if (!in.figures) return;
  in.businessOrPersonal = state_.mIsBusinessUser || state_.mIsPersonalUser;
  in.clickedAfterExceed = state_.isMonitorClickedAfterQuotaExceed;
  in.blinking = blinking();
  in.scheduledJobInProgress = host_.scheduledJobInProgress && host_.scheduledJobInProgress();
  in.scheduleOperationType = host_.scheduleOperationType ? host_.scheduleOperationType() : 0;
  if (host_.schedulesState) in.schedulesState = host_.schedulesState();
  if (host_.nextScheduleTime) in.nextScheduleTime = host_.nextScheduleTime();
  in.showsPauseImage = host_.showsPauseImage && host_.showsPauseImage();
  in.applicationFullName = host_.applicationFullName;
  const auto out = QuotaStatus::decide(in);
  if (out.blinking == QuotaStatus::Blinking::kStart) {
    // decide() asks for a start only when nothing blinks, so no running timer is replaced. This
    // tick sets no image itself; the timer does so half a second later.
    blinking_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
    blinking_->setEventHandler([this] {
      if (host_.setIconState) host_.setIconState(3);
    });
    blinking_->setTimer(std::chrono::milliseconds(500), std::chrono::milliseconds(500));
    blinking_->resume();
  } else if (out.blinking == QuotaStatus::Blinking::kStop) {
    // Stopped before the image is set below, or the timer would soon put image 3 back.
    stopBlinking();
  }
  if (out.iconState && host_.setIconState) host_.setIconState(*out.iconState);
  if (out.toolTip && host_.setToolTip) host_.setToolTip(*out.toolTip);
}

void QuotaImage::menuOpened() {
  // An opening while nothing blinks does not count, so a later overrun can still blink.
  if (!blinking_) return;
  stopBlinking();
  state_.isMonitorClickedAfterQuotaExceed = true;
}

void QuotaImage::signedIn() {
  stopBlinking();
  state_.isMonitorClickedAfterQuotaExceed = false;
}

void QuotaImage::stopBlinking() {
  if (!blinking_) return;
  blinking_->cancel();
  blinking_.reset();
}

}  // namespace velmor::monitor
