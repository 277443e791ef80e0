// The desktop session's events the shell reacts to: this login active again or switched away (the console
// user, polled, against the profile the application started for), the machine about to power off (the
// power monitor's notice) and volumes mounted or unmounted (the mount table, polled). Each event reaches its
// handler on the main queue. Main thread only; a handler that runs after the object has gone is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ConsoleUser.h"
#include "platform/DispatchTimer.h"
#include "platform/PowerMonitor.h"
#include "platform/VolumeMonitor.h"

namespace velmor::app {

class WorkspaceEvents {
 public:
  static constexpr auto kPollInterval = std::chrono::seconds(2);

  struct Handlers {
    std::function<void()> sessionDidBecomeActive;
    std::function<void()> sessionDidResignActive;
    std::function<void()> willPowerOff;
    std::function<void(const std::string& mountPoint)> volumeDidMount;
    std::function<void(const std::string& mountPoint)> volumeDidUnmount;
  };
  struct Sources {
    std::shared_ptr<platform::ConsoleUser> console;
    std::shared_ptr<platform::PowerMonitor> power;
    std::shared_ptr<platform::VolumeMonitor> volumes;
  };

  // The application runs in the session of `profileName`, which counts as active at the start.
  WorkspaceEvents(std::string profileName, Sources sources, Handlers handlers,
                  std::shared_ptr<platform::Clock> clock);
  ~WorkspaceEvents();
  WorkspaceEvents(const WorkspaceEvents&) = delete;
  WorkspaceEvents& operator=(const WorkspaceEvents&) = delete;

  // Takes the first look at the console and the mount table and starts polling them.
  void start();
  // One look at both (what the timer does).
  void poll();
  // The console user now; nullopt at the login window or with nobody at the console.
  std::optional<std::string> consoleUserName() const;

 private:
  const std::string profileName_;
  Sources sources_;
  Handlers handlers_;
  std::shared_ptr<platform::Clock> clock_;
  std::unique_ptr<platform::DispatchTimer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::PowerMonitor::ObserverId powerObserver_ = 0;
  bool active_ = true;
};

}  // namespace velmor::app
