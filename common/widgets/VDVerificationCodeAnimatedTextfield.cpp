/*
 * Shows a message and empties the label when a timer fires. setAnimatedText drops the previous
 * timer, sets the text and starts a new timer, whose handler calls displayMethod; clearing_ is
 * true while such a clearing is pending.
 */
#include "common/widgets/VDVerificationCodeAnimatedTextfield.h"

#include "platform/DispatchQueue.h"

namespace velmor::widgets {

VDVerificationCodeAnimatedTextfield::VDVerificationCodeAnimatedTextfield(QWidget* parent,
                                                                         std::shared_ptr<platform::Clock> clock,
                                                                         platform::DispatchTimer::Poster post)
    : QLabel(parent), clock_(clock ? std::move(clock) : platform::Clock::real()), post_(std::move(post)) {
  if (!post_)
    post_ = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
}

VDVerificationCodeAnimatedTextfield::~VDVerificationCodeAnimatedTextfield() {
  // The handler captures a plain this, so the timer is cancelled before the label goes away.
  if (mDisplayTimer_) mDisplayTimer_->cancel();
}

void VDVerificationCodeAnimatedTextfield::setAnimatedText(const std::optional<std::string>& text) {
  // The comparison is with the text on show, so a message that has already been cleared can be
  // shown and timed again.
  if (text && QString::fromStdString(*text) == this->text()) return;
  if (mDisplayTimer_) mDisplayTimer_->cancel();
  mDisplayTimer_.reset();
  clearing_ = false;
  if (!text) return;
  setText(QString::fromStdString(*text));
  if (text->empty()) return;
  // Each timer is built from the current clock_ and displayTime_, so later changes to them apply
  // from the next text.
  mDisplayTimer_ = std::make_unique<platform::DispatchTimer>(post_, clock_);
  mDisplayTimer_->setEventHandler([this] { displayMethod(); });
  mDisplayTimer_->setTimer(displayTime_);
  mDisplayTimer_->resume();
  clearing_ = true;
}

void VDVerificationCodeAnimatedTextfield::displayMethod() {
  // The timer that runs this is kept until the next text: it is not destroyed from its own handler.
  clear();
  clearing_ = false;
}

}  // namespace velmor::widgets
