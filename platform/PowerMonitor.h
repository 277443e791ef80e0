// The machine's will-sleep, did-wake and will-power-off: observers run when the system is about to suspend,
// when it has resumed and when it is about to shut down. The system monitor listens for logind's
// "PrepareForSleep" (and, when asked, "PrepareForShutdown") on the system bus, on a thread of its own, and
// holds a delay inhibitor of each kind it watches, taken at start and again after each wake or cancelled
// shutdown, so the observers finish (arming wakes, stopping work) before the machine goes down. It posts the
// observers (to the main loop, once a poster is set) and lets the lock go when they have all returned, or
// after kReleaseWait at most, which is under logind's own limit: an observer that hangs never holds the
// machine awake. Without a system bus or logind nothing is ever observed. Adding and removing observers is
// safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class PowerMonitor {
 public:
  using Observer = std::function<void()>;
  using ObserverId = std::uint64_t;

  virtual ~PowerMonitor() = default;

  ObserverId addWillSleepObserver(Observer observer);
  ObserverId addDidWakeObserver(Observer observer);
  ObserverId addWillPowerOffObserver(Observer observer);
  void removeObserver(ObserverId id);

  // logind's monitor of the process, made and started on first use, never freed.
  static std::shared_ptr<PowerMonitor> system();

 protected:
  enum class Kind { WillSleep, DidWake, WillPowerOff };
  // Runs the observers of that kind, in the order they were added.
  void notifyWillSleep();
  void notifyDidWake();
  void notifyWillPowerOff();
  // The observers of that kind now, in the order they were added.
  std::vector<Observer> observers(Kind kind);

 private:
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
  // What it listens for (and holds a delay lock of): sleep and wake, the power-off, or both.
  enum Watch : unsigned { kSleep = 1, kShutdown = 2 };

  explicit LogindPowerMonitor(std::string busAddress = {}, unsigned watch = kSleep);
  ~LogindPowerMonitor() override;
  LogindPowerMonitor(const LogindPowerMonitor&) = delete;
  LogindPowerMonitor& operator=(const LogindPowerMonitor&) = delete;

  // The longest the delay lock is held after will-sleep while observers have not returned.
  static constexpr std::chrono::seconds kReleaseWait{3};
  using Poster = std::function<void(std::function<void()>)>;

  // Where the observers run: each batch is handed to the poster (the daemon's main loop). Without one they
  // run on a thread of their own. Safe from any thread; a batch under way keeps the poster it had.
  void setObserverPoster(Poster poster);
  void start();
  // Whether it is listening (the bus was reached and the signal subscribed).
  bool listening() const { return listening_.load(); }

 private:
  struct Bus;
  void run();
  // Runs the observers of a kind through the poster; answers once they have returned or after `wait`.
  void dispatch(Kind kind, std::chrono::milliseconds wait);

  const std::string busAddress_;
  const unsigned watch_;
  std::mutex posterMutex_;
  Poster poster_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::thread thread_;
};

}  // namespace platform
