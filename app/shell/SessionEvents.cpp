/*
 * Reacts to session switches, reloads the preference screens and starts the monitor, through hooks
 * and screen pointers that are each tested before use. A reload ends by scheduling sendval, which
 * has updateDetailsServer send one daemon message per record kind. Delayed work goes through
 * after, which keeps its timers in the list the caller names: sendTimers_ for pushes,
 * monitorWaits_ for monitor starts.
 */
#include "app/shell/SessionEvents.h"

#include "common/foundation/ClientLinkMessage.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

SessionEvents::SessionEvents(VDMainControllerState& state, const AccountRecord& account, AppScreens screens,
                             Hooks hooks, std::shared_ptr<platform::Clock> clock)
    : state_(state),
      account_(account),
      screens_(screens),
      hooks_(std::move(hooks)),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

std::string SessionEvents::currentConsoleUser() const {
  if (hooks_.currentConsoleUser) return hooks_.currentConsoleUser();
  return hooks_.consoleUser ? hooks_.consoleUser() : std::string();
}

void SessionEvents::after(std::chrono::seconds delay, std::function<void()> work,
                          std::vector<std::unique_ptr<platform::DispatchTimer>>& timers) {
  auto timer = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
  platform::DispatchTimer* raw = timer.get();
  // The list owns the timer and the handler holds only a raw pointer, so the timer does not keep
  // itself alive. Cancelling before the work makes it fire once and marks it for the sweep in the
  // next call on the same list; erasing it here could destroy the handler while it runs.
  raw->setEventHandler([raw, work = std::move(work)] {
    raw->cancel();
    work();
  });
  raw->setTimer(delay);
  raw->resume();
  // Timers that fired are dropped with the next one.
  std::erase_if(timers, [](const auto& fired) { return fired->isCancelled(); });
  timers.push_back(std::move(timer));
}

void SessionEvents::launchMonitor(std::function<void()> then) {
  // Borrows `then` by reference, so it may run only before this method returns; the delayed path
  // moves `then` into the timer instead.
  auto goOn = [&then] {
    if (then) then();
  };
  if (hooks_.monitorRuns && hooks_.monitorRuns()) return goOn();
  if (hooks_.openMonitor && hooks_.openMonitor()) return goOn();
  // The result is not looked at: `then` runs after the wait whether or not this start worked.
  if (hooks_.startMonitorByName) hooks_.startMonitorByName();
  // The monitor started by name needs a moment before it listens; nothing waits on the main thread.
  if (then) after(kMonitorStartWait, std::move(then), monitorWaits_);
}

void SessionEvents::profileSwitchHandle() {
  if (hooks_.send)
    hooks_.send(ClientLinkMessage::make("PingMessage", {{"profileName", state_.LoggedInprofileName},
                                                        {"velmorUserName", account_.UserName}}),
                kPingTag);
  // Recorded even without a send hook. The ping names the signed-in profile, this field whoever is
  // at the console.
  state_.profileNameBeforeLockingScreen = currentConsoleUser();
}

void SessionEvents::loginWindow() { state_.profileNameBeforeLockingScreen = currentConsoleUser(); }

void SessionEvents::updateDetailsServer(const std::string& channelType) {
  if (!hooks_.send) return;
  nlohmann::json data = {{"Profile", hooks_.consoleUser ? hooks_.consoleUser() : state_.LoggedInprofileName},
                         {"UserName", account_.UserName},
                         {"ChannelType", channelType}};
  if (channelType == "Scheduler") data["BackupType"] = "online";
  hooks_.send(ClientLinkMessage::make("RemoteManage", data), 0);
}

void SessionEvents::sendval() {
  for (const char* channel : {"OnlineBackupSet", "LocalBackupSet", "Settings", "Scheduler", "archivecleanup"})
    updateDetailsServer(channel);
}

void SessionEvents::reloadPreferences() {
  if (screens_.scheduler) screens_.scheduler->resetUI();
  if (screens_.settings) screens_.settings->resetUI();
  if (screens_.exclude) screens_.exclude->lockExcludeDetails();
  // The merge has to come before the loads below, or the screens would show the values from before
  // it.
  if (hooks_.reloadRemoteDetailsClient) hooks_.reloadRemoteDetailsClient();
  if (screens_.settings) screens_.settings->loadPrefrences(false);
  if (screens_.exclude) {
    screens_.exclude->loadExcludeSet();
    screens_.exclude->saveExcludePreference();
  }
  if (screens_.settings) screens_.settings->mpcNamefromFile();
  if (screens_.advance) screens_.advance->loadPrefrences();
  if (screens_.network) screens_.network->loadPrefrences();
  if (screens_.settings) screens_.settings->saveSettings(false);
  after(
      kSendValDelay, [this] { sendval(); }, sendTimers_);
}

}  // namespace velmor::app
