// The daemon's reaction to fast user switching: at each session activation or deactivation the console
// user's entry in the logout-state file follows whether that user still has a login session, and a user who
// comes back after having been marked logged out makes a restart of the daemon due. The restart is only
// set pending here: the housekeeping carries it out once no backup or restore runs, so a returning user
// never cuts another user's transfer. An exception in the handler is traced and the daemon runs on.
// It also follows the console user: a change to another real user records that user, adds its home to the
// known profiles, tells every monitor of a scheduled older job that runs, and rewrites the home-path file;
// the login window changes nothing of that. Each change of
// the console's session counts as one deactivation and one activation, and each runs profileSwitchHandler
// on the main loop. The watcher thread wakes on logind's change signal (and at least every poll interval);
// without logind it polls every few seconds. Start and stop from one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ConsoleUser.h"
#include "platform/UniqueFd.h"

#include "daemon/core/LogoutStateFile.h"

namespace velmor::daemon {

class ConsoleWatcher {
 public:
  class Host {
   public:
    virtual ~Host() = default;
    // The controller's console user (mConsoleUserName).
    virtual std::string currentUserName() = 0;
    // The console user as the system tells it now, else the last one of the login history.
    virtual std::string consoleUserNow() = 0;
    virtual bool hasLoginSession(const std::string& user) = 0;
    virtual std::string sessionLogPath() = 0;
    virtual std::string gVelmorUserName() = 0;
    virtual void setRestartPending() = 0;
    virtual void updateSchedularPauseState() = 0;
    // The console user changed to this real user.
    virtual void setPresentConsoleUserName(const std::string& /*user*/) {}
    // Adds the user's home to the known profiles unless it is there.
    virtual void addProfileHome(const std::string& /*user*/) {}
    // Rewrites the home-path file with the console user's home.
    virtual void writeUserHomePath() {}
    // The older in-controller scheduled job runs and is no continuous backup: whether it is a restore.
    virtual std::optional<bool> scheduledOlderJobRestore() { return std::nullopt; }
    virtual void sendToAllMonitors(const nlohmann::json& /*message*/, int /*tag*/) {}
    // Runs work on the main loop.
    virtual void postToMain(std::function<void()> work) { work(); }
  };

  static constexpr std::chrono::seconds kPollInterval{5};

  // Requires: host outlives this object. pollInterval: the longest the thread waits between looks.
  ConsoleWatcher(Host& host, std::string logoutStatePath, std::chrono::milliseconds pollInterval = kPollInterval);
  ~ConsoleWatcher();
  ConsoleWatcher(const ConsoleWatcher&) = delete;
  ConsoleWatcher& operator=(const ConsoleWatcher&) = delete;

  // The watcher thread: records the console user as it is, then polls for changes until stop().
  void start(std::shared_ptr<platform::ConsoleUser> console);
  void stop();
  // One poll of the console (the thread's work; tests call it directly).
  void pollOnce(platform::ConsoleUser& console);
  void consoleSessionChanged(const platform::ConsoleSession& now);
  void didConsoleUserChanged(const std::string& user);

  void profileSwitchHandler();
  void createUserLogoutStatePlist();
  void checkIfApplicationIsRunningForProfile(const std::optional<std::string>& profile);

 private:
  void handleSwitch();
  void guardedPoll(platform::ConsoleUser& console);
  // The thread's loop on a change signal; returns at stop().
  void waitOnSignal(platform::ConsoleUser& console, platform::ConsoleUser::ChangeSignal& signal);

  Host& host_;
  LogoutStateFile file_;
  const std::chrono::milliseconds pollInterval_;
  // Written at stop() to wake a thread waiting on a change signal.
  platform::UniqueFd wake_;
  std::mutex stopMutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace velmor::daemon
