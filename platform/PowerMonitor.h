// The machine's will-sleep and did-wake: observers run when the system is about to suspend and when it has
// resumed. The system monitor listens for logind's "PrepareForSleep" on the system bus, on a thread of its
// own, and holds a sleep-delay inhibitor so will-sleep observers finish (arming wakes, say) before the
// machine goes down. Without a system bus nothing is ever observed. Observers run on the monitor's thread
// and must be quick. Adding and removing observers is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class PowerMonitor {
 public:
  using Observer = std::function<void()>;
  using ObserverId = std::uint64_t;

  virtual ~PowerMonitor() = default;

  ObserverId addWillSleepObserver(Observer observer);
  ObserverId addDidWakeObserver(Observer observer);
  void removeObserver(ObserverId id);

  // logind's monitor of the process, made and started on first use, never freed.
  static std::shared_ptr<PowerMonitor> system();

 protected:
  // Runs the observers of that kind, in the order they were added.
  void notifyWillSleep();
  void notifyDidWake();

 private:
  enum class Kind { WillSleep, DidWake };
  ObserverId add(Kind kind, Observer observer);
  void notify(Kind kind);

  std::mutex mutex_;
  ObserverId nextId_ = 1;
  std::map<ObserverId, std::pair<Kind, Observer>> observers_;
};

}  // namespace platform
