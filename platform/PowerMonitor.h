// The machine's will-sleep and did-wake: observers run when the system is about to suspend and when it has
// resumed. The system monitor listens for logind's "PrepareForSleep" on the system bus, on a thread of its
// own, and holds a sleep-delay inhibitor so will-sleep observers finish (arming wakes, say) before the
// machine goes down. Without a system bus nothing is ever observed. Observers run on the monitor's thread
// and must be quick. Adding and removing observers is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

// logind's monitor on the system bus, or on the bus at the given address (tests). Listens from start()
// until it goes.
class LogindPowerMonitor final : public PowerMonitor {
 public:
  explicit LogindPowerMonitor(std::string busAddress = {});
  ~LogindPowerMonitor() override;
  LogindPowerMonitor(const LogindPowerMonitor&) = delete;
  LogindPowerMonitor& operator=(const LogindPowerMonitor&) = delete;

  void start();
  // Whether it is listening (the bus was reached and the signal subscribed).
  bool listening() const { return listening_.load(); }

 private:
  struct Bus;
  void run();

  const std::string busAddress_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::thread thread_;
};

}  // namespace platform
