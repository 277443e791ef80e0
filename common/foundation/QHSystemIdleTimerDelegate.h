// Callbacks of the idle watcher, all on the watcher's thread; every one has an empty default.
#pragma once

namespace velmor {

class QHSystemIdleTimer;

class QHSystemIdleTimerDelegate {
 public:
  virtual ~QHSystemIdleTimerDelegate() = default;
  virtual void timerBeginsIdling(QHSystemIdleTimer& /*timer*/) {}
  // Once every interval while idle, only for a delegate that asks for it.
  virtual void timerContinuesIdling(QHSystemIdleTimer& /*timer*/) {}
  virtual bool wantsTimerContinuesIdling() const { return false; }
  virtual void timerFinishedIdling(QHSystemIdleTimer& /*timer*/) {}
};

}  // namespace velmor
