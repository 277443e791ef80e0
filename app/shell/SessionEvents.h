// The shell's answers to its session's events and to a sign-in's preferences: this login active again
// (the daemon learns it through a new ping) or switched away, the preference screens reloaded with the
// web console's values merged in, ten seconds later the account's records pushed to the web console, and
// the monitor started when it does not run (a start by name is given three seconds before going on).
// Main thread only; screens and hooks are kept alive by the main controller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/link/AppScreens.h"
#include "app/shell/AccountRecord.h"
#include "app/shell/VDMainControllerState.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::app {

class SessionEvents {
 public:
  static constexpr int kPingTag = 3;
  static constexpr auto kSendValDelay = std::chrono::seconds(10);
  static constexpr auto kMonitorStartWait = std::chrono::seconds(3);

  struct Hooks {
    std::function<bool(const nlohmann::json& message, int tag)> send;
    std::function<std::string()> consoleUser;
    // Who is at the console now (recorded at a switch); consoleUser when not given.
    std::function<std::string()> currentConsoleUser;
    // The monitor: whether it runs for the console user, its program opened, its start by name.
    std::function<bool()> monitorRuns;
    std::function<bool()> openMonitor;
    std::function<bool()> startMonitorByName;
    // Merges the web console's values of the remote-details file into the preferences.
    std::function<void()> reloadRemoteDetailsClient;
  };

  SessionEvents(VDMainControllerState& state, const AccountRecord& account, AppScreens screens, Hooks hooks,
                std::shared_ptr<platform::Clock> clock);

  void profileSwitchHandle();
  void loginWindow();
  void reloadPreferences();
  // Asks the daemon to push the account's records of that kind to the web console.
  void updateDetailsServer(const std::string& channelType);
  void sendval();
  // Starts the monitor unless it runs; `then` runs once it may be reached: at once, or three seconds
  // after a start by name.
  void launchMonitor(std::function<void()> then = {});

 private:
  VDMainControllerState& state_;
  const AccountRecord& account_;
  AppScreens screens_;
  Hooks hooks_;
  std::shared_ptr<platform::Clock> clock_;
  // Each reload schedules its own push.
  std::vector<std::unique_ptr<platform::DispatchTimer>> sendTimers_;
  std::vector<std::unique_ptr<platform::DispatchTimer>> monitorWaits_;
  std::string currentConsoleUser() const;
  void after(std::chrono::seconds delay, std::function<void()> work,
             std::vector<std::unique_ptr<platform::DispatchTimer>>& timers);
};

}  // namespace velmor::app
