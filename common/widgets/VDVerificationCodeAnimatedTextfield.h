// A message label that clears itself: a text set through setAnimatedText stays for the display time
// (7 seconds for the verification code's messages, 15 for the screens' operation messages), then the label
// is emptied. The same text again keeps the running time; an empty text
// empties the label at once; no text leaves the shown one and cancels its clearing. The timer runs on the
// main queue with the given clock. GUI thread only.
#pragma once

#include <QLabel>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::widgets {

class VDVerificationCodeAnimatedTextfield : public QLabel {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kDisplayTime{7};
  static constexpr std::chrono::seconds kScreenMessageTime{15};

  explicit VDVerificationCodeAnimatedTextfield(QWidget* parent = nullptr,
                                               std::shared_ptr<platform::Clock> clock = nullptr,
                                               platform::DispatchTimer::Poster post = nullptr);
  ~VDVerificationCodeAnimatedTextfield() override;

  // For the texts set from now on.
  void setDisplayTime(std::chrono::seconds time) { displayTime_ = time; }
  // The clock the texts set from now on are timed by; nullptr: the real one.
  void setClock(std::shared_ptr<platform::Clock> clock) { clock_ = clock ? std::move(clock) : platform::Clock::real(); }
  void setAnimatedText(const std::optional<std::string>& text);
  bool isClearing() const { return clearing_; }

 private:
  void displayMethod();

  std::shared_ptr<platform::Clock> clock_;
  platform::DispatchTimer::Poster post_;
  std::unique_ptr<platform::DispatchTimer> mDisplayTimer_;
  bool clearing_ = false;
  std::chrono::seconds displayTime_ = kDisplayTime;
};

}  // namespace velmor::widgets
