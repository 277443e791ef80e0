/*
 * Runs a thread that looks at the console session on a change signal or a timeout and passes what
 * it finds to consoleSessionChanged(). That updates the console user and posts
 * profileSwitchHandler() twice through the host. The handler moves the user's entry in the
 * logout-state file through its flags: both false, then LogoutState once the user has no login
 * session, then LoginState on the return, then both false again with a restart set pending. The
 * thread shares only stop_ with its owner under stopMutex_, and wake_ ends a wait on the signal.
 */
#include "daemon/core/ConsoleWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <exception>

#include "daemon/core/DaemonTrace.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace {

constexpr int kTagScheduledBackupStatus = 4;
constexpr int kTagToolTip = 2;

// Points into the array itself, so callers edit the entry in place; null when no entry has this
// UserName.
platform::PlistDict* entryOf(platform::PlistArray& entries, const std::string& user) {
  for (auto& entry : entries)
    if (auto* dict = entry.asDict(); dict && dict->count("UserName") && dict->at("UserName").stringValue() == user)
      return dict;
  return nullptr;
}

// A missing key reads as false, so a new entry without the flags counts as neither logged out nor
// logged in.
bool flag(const platform::PlistDict& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->second.boolValue(false);
}

// One line for the trace: "{key = value; ...}".
std::string describe(const platform::PlistDict& entry) {
  std::string text = "{";
  for (const auto& [key, value] : entry)
    text += key + " = " + (value.isBool() ? std::string(value.boolValue() ? "1" : "0") : value.stringValue()) + "; ";
  return text + "}";
}

}  // namespace

ConsoleWatcher::ConsoleWatcher(Host& host, std::string logoutStatePath, std::chrono::milliseconds pollInterval)
    : host_(host), file_(std::move(logoutStatePath)), pollInterval_(pollInterval) {}

ConsoleWatcher::~ConsoleWatcher() { stop(); }

void ConsoleWatcher::start(std::shared_ptr<platform::ConsoleUser> console) {
  // A second start while the thread exists does nothing; after stop() the watcher can be started
  // again, which is why stop_ is reset below.
  if (thread_.joinable() || !console) return;
  {
    std::lock_guard lock(stopMutex_);
    stop_ = false;
  }
  // The state at start is the watcher's starting point, not a change.
  if (const auto first = console->poll(); first && first->kind == platform::ConsoleSession::Kind::User)
    host_.setPresentConsoleUserName(first->userName);
  std::shared_ptr<platform::ConsoleUser::ChangeSignal> signal = console->changeSignal();
  if (signal) wake_ = platform::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  // Without the eventfd, stop() could not interrupt a poll() on the signal, so the signal is given
  // up and the thread falls back to the timed wait.
  if (!wake_) signal.reset();
  // The thread holds its own shared pointers to the console and the signal, but only a plain
  // pointer to the watcher, so it must be joined before the watcher goes.
  thread_ = std::thread([this, console, signal] {
    pthread_setname_np(pthread_self(), "ConsoleWatcher");
    if (signal) return waitOnSignal(*console, *signal);
    std::unique_lock lock(stopMutex_);
    // Answers false on a timeout, which leads to a look at the console, and true once stop_ is
    // set, which ends the loop.
    while (!stopped_.wait_for(lock, pollInterval_, [this] { return stop_; })) {
      // Released during the look, so that stop() can set stop_ meanwhile; its join still waits for
      // the look to finish.
      lock.unlock();
      guardedPoll(*console);
      lock.lock();
    }
  });
}

void ConsoleWatcher::waitOnSignal(platform::ConsoleUser& console, platform::ConsoleUser::ChangeSignal& signal) {
  for (;;) {
    pollfd waits[2] = {{signal.descriptor(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // The count is in milliseconds, as poll() expects: the default 5 s gives 5000. A timeout also
    // leads to a look, so a change without a signal is noticed later rather than missed.
    const int ready = ::poll(waits, 2, static_cast<int>(pollInterval_.count()));
    {
      // Checked before the signal is touched. The eventfd is never read, so a stop() that comes
      // between this check and the next poll() still makes that poll() return at once.
      std::lock_guard lock(stopMutex_);
      if (stop_) return;
    }
    if (ready < 0 && errno != EINTR) return;
    // Flushed before the look, not after it, so that a signal arriving during the look is left for
    // the next pass.
    if (ready > 0 && (waits[0].revents & POLLIN) != 0) signal.flush();
    guardedPoll(console);
  }
}

void ConsoleWatcher::guardedPoll(platform::ConsoleUser& console) {
  // An exception that left the thread's function would end the whole process; here one failed look
  // is traced and the next one follows as usual.
  try {
    pollOnce(console);
  } catch (const std::exception& error) {
    DaemonTrace::daemon(std::string("Console watch failed: ") + error.what());
  }
}

void ConsoleWatcher::stop() {
  if (!thread_.joinable()) return;
  {
    // Set under the mutex, so the timed wait cannot miss it between testing stop_ and going to
    // sleep.
    std::lock_guard lock(stopMutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  // The condition variable reaches only the timed wait; a thread inside poll() needs the
  // descriptor to become readable.
  if (wake_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  }
  // Joined before wake_ is closed, because the thread may still be polling that descriptor.
  thread_.join();
  wake_.reset();
}

void ConsoleWatcher::pollOnce(platform::ConsoleUser& console) {
  if (const auto now = console.poll()) consoleSessionChanged(*now);
}

void ConsoleWatcher::consoleSessionChanged(const platform::ConsoleSession& now) {
  // With no session there is nothing to follow. A session of another kind than User skips the user
  // change but still runs the switch handler.
  if (now.kind == platform::ConsoleSession::Kind::None) return;
  if (now.kind == platform::ConsoleSession::Kind::User && !now.userName.empty() &&
      now.userName != host_.currentUserName()) {
    host_.setPresentConsoleUserName(now.userName);
    didConsoleUserChanged(now.userName);
  }
  // One deactivation and one activation.
  for (int i = 0; i < 2; ++i) host_.postToMain([this] { profileSwitchHandler(); });
}

void ConsoleWatcher::didConsoleUserChanged(const std::string& user) {
  if (user.empty() || user == " " || user == "loginwindow") return;
  host_.addProfileHome(user);
  // The monitors, the new user's among them, show the scheduled job that goes on.
  if (const auto restore = host_.scheduledOlderJobRestore()) {
    // An optional holding false gets here too: its presence says that a job runs, its value only
    // picks the restore or backup text of the tooltip.
    host_.sendToAllMonitors({{"type", "ScheduledBackupStatus"}, {"data", {{"message", "Start"}}}}, kTagScheduledBackupStatus);
    host_.sendToAllMonitors({{"type", "SetToolTip"},
                             {"data",
                              {{"message", *restore ? "Scheduled Restore is in progress." : "Scheduled Backup is in progress."}}}},
                            kTagToolTip);
  }
  host_.writeUserHomePath();
}

void ConsoleWatcher::createUserLogoutStatePlist() {
  const std::string user = host_.currentUserName();
  if (!user.empty()) file_.ensureEntryFor(user);
}

void ConsoleWatcher::checkIfApplicationIsRunningForProfile(const std::optional<std::string>& profile) {
  const std::string user = host_.currentUserName();
  // A profile name alone is not enough; the user must also have a login session now.
  const bool running = profile && !profile->empty() && host_.hasLoginSession(*profile);
  if (!running) {
    DaemonTrace::daemon(platform::format("Application not running for profileName: %@|mConsoleUserName: %@",
                                         profile.value_or(""), user));
    file_.update([&](platform::PlistArray& entries) {
      if (auto* entry = entryOf(entries, user); entry && !flag(*entry, "LoginState") && !flag(*entry, "LogoutState")) {
        (*entry)["LogoutState"] = true;
        (*entry)["LoginState"] = false;
      }
      return true;
    });
    return;
  }
  file_.update([&](platform::PlistArray& entries) {
    auto* entry = entryOf(entries, user);
    // Only an entry marked logged out moves on to LoginState. A user who never left has both flags
    // false and stays so, which keeps an ordinary switch from causing a restart.
    if (!entry || !flag(*entry, "LogoutState") || flag(*entry, "LoginState")) return false;
    (*entry)["LogoutState"] = false;
    (*entry)["LoginState"] = true;
    DaemonTrace::daemon(platform::format("Application running for profileName: %@ and updated logout - login states: %@",
                                         *profile, describe(*entry)));
    return true;
  });
}

void ConsoleWatcher::profileSwitchHandler() {
  try {
    handleSwitch();
  } catch (const std::exception& error) {
    DaemonTrace::daemon("[LMode]: Statement 2");
    DaemonTrace::daemon(platform::format("checforShowProgress  Exception rasied %@", error.what()));
  } catch (...) {
    DaemonTrace::daemon("[LMode]: Statement 2");
    DaemonTrace::daemon("checforShowProgress  Exception rasied unknown exception");
  }
}

void ConsoleWatcher::handleSwitch() {
  DaemonTrace::daemon("Profile switch found");
  // The order matters: the entry must exist before its flags can be moved, and the flags must be
  // up to date before the update below reads them.
  createUserLogoutStatePlist();
  const std::string user = host_.currentUserName();
  std::optional<std::string> profile;
  if (!user.empty() && (host_.consoleUserNow() == user || host_.hasLoginSession(user))) profile = user;
  checkIfApplicationIsRunningForProfile(profile);

  bool cameBack = false;
  bool pauseScheduler = false;
  const bool written = file_.update([&](platform::PlistArray& entries) {
    auto* entry = entryOf(entries, user);
    if (!entry) return false;
    // Taking both flags back makes a return count once: the second of the two posted handler runs
    // finds them false and sets no further restart pending.
    if (!flag(*entry, "LogoutState") && flag(*entry, "LoginState")) {
      (*entry)["LogoutState"] = false;
      (*entry)["LoginState"] = false;
      if (flag(*entry, "BackupProgressState")) {
        (*entry)["Session"] = host_.sessionLogPath();
        (*entry)["VelmorUser"] = host_.gVelmorUserName();
      }
      DaemonTrace::daemon("theuserLogoffDictEditted YES: " + describe(*entry));
      cameBack = true;
      return true;
    }
    // Reached when the user is still logged out while the entry records a backup in progress; the
    // entry stays as it is and only the scheduler's pause state is updated after the update.
    if (flag(*entry, "LogoutState") && !flag(*entry, "LoginState") && flag(*entry, "BackupProgressState")) {
      DaemonTrace::daemon("checkForShowProgress: Backup in progress and user logged out");
      DaemonTrace::daemon("[LMode]: Statement 8: " + describe(*entry));
      pauseScheduler = true;
    }
    return false;
  });
  // The restart waits for update() to succeed as well.
  if (cameBack && written) {
    DaemonTrace::daemon("[LMode]: Statement 9: restart pending for " + user);
    host_.setRestartPending();
  }
  if (pauseScheduler) host_.updateSchedularPauseState();
}

}  // namespace velmor::daemon
