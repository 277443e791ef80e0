/*
 * Turns polled console and mount-table state, plus the power monitor's notice, into handler calls.
 * start() subscribes to power-off, polls once, then arms a repeating timer on the main queue. An
 * empty source or handler is skipped.
 */
#include "app/shell/WorkspaceEvents.h"

#include "platform/DispatchQueue.h"

namespace velmor::app {

WorkspaceEvents::WorkspaceEvents(std::string profileName, Sources sources, Handlers handlers,
                                 std::shared_ptr<platform::Clock> clock)
    : profileName_(std::move(profileName)),
      sources_(std::move(sources)),
      handlers_(std::move(handlers)),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

WorkspaceEvents::~WorkspaceEvents() {
  *alive_ = false;
  if (powerObserver_ && sources_.power) sources_.power->removeObserver(powerObserver_);
}

void WorkspaceEvents::start() {
  // A second start() would register another observer and overwrite the only id the destructor can
  // remove.
  if (timer_) return;
  if (sources_.power) {
    // The monitor may call from its own thread; the stops are made on the main queue, and a notice that
    // arrives there after this object has gone is dropped.
    std::weak_ptr<bool> alive = alive_;
    powerObserver_ = sources_.power->addWillPowerOffObserver([this, alive] {
      auto run = [this, alive] {
        const auto living = alive.lock();
        if (living && *living && handlers_.willPowerOff) handlers_.willPowerOff();
      };
      // A sync onto the main queue from itself would deadlock, so there the handler runs directly;
      // another thread waits until it has finished.
      if (platform::DispatchQueue::main()->isCurrent())
        run();
      else
        platform::DispatchQueue::main()->sync(run);
    });
  }
  poll();
  timer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
  timer_->setEventHandler([this] { poll(); });
  timer_->setTimer(kPollInterval, kPollInterval);
  timer_->resume();
}

std::optional<std::string> WorkspaceEvents::consoleUserName() const {
  if (!sources_.console) return std::nullopt;
  return sources_.console->userName();
}

void WorkspaceEvents::poll() {
  if (sources_.console) {
    if (const auto session = sources_.console->poll()) {
      const bool active =
          session->kind == platform::ConsoleSession::Kind::User && session->userName == profileName_;
      // Only a change is reported: with profile "anna", polls seeing anna, bob, bob call
      // sessionDidResignActive once, at the first bob. A poll without a result leaves active_ as
      // it was.
      if (active != active_) {
        active_ = active;
        const auto& handler = active ? handlers_.sessionDidBecomeActive : handlers_.sessionDidResignActive;
        if (handler) handler();
      }
    }
  }
  if (sources_.volumes) {
    for (const auto& event : sources_.volumes->poll()) {
      const bool mounted = event.kind == platform::VolumeEvent::Kind::Mounted;
      // Any kind other than Mounted goes to the unmount handler.
      const auto& handler = mounted ? handlers_.volumeDidMount : handlers_.volumeDidUnmount;
      if (handler) handler(event.volume.mountPoint);
    }
  }
}

}  // namespace velmor::app
