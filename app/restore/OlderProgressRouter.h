// The daemon's older restore progress: "Progress" messages of [data, state] reach the presenter's older
// steps by their state; an outcome first has the shell forget the restore's job. "Elapsedtime" starts the
// one elapsed-time clock again at zero; it shows the time every second and stops by itself once no restore
// runs. Main thread only; the state, presenter and view outlive it.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/restore/RestoreProgressPresenter.h"
#include "app/restore/RestoreProgressView.h"
#include "app/restore/RestoreTabState.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::app {

class OlderProgressRouter {
 public:
  // post: how the clock's ticks reach the main thread (the main queue when unset).
  OlderProgressRouter(RestoreTabState& state, RestoreProgressPresenter& presenter, RestoreProgressView* view,
                      std::shared_ptr<platform::Clock> clock, platform::DispatchTimer::Poster post = {});
  ~OlderProgressRouter();

  // Answers whether the state was one the route acts on.
  bool didreceiveProgressMessage(const nlohmann::json& pair);
  bool elapsedClockRunning() const { return timer_ && !timer_->isCancelled(); }

  // "hh:mm:ss" of a count of seconds (a negative count shows zeros).
  static std::string elapsedText(long long seconds);

 private:
  void removeJob();
  void startElapsedClock();
  void updateBackupRestoreScreenTime();

  RestoreTabState& state_;
  RestoreProgressPresenter& presenter_;
  RestoreProgressView* view_;
  std::shared_ptr<platform::Clock> clock_;
  platform::DispatchTimer::Poster post_;
  std::unique_ptr<platform::DispatchTimer> timer_;
  platform::Clock::SteadyTime started_{};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
