/*
 * Holds the running state of the older job path and carries out the requests that change it: pause
 * and resume, bandwidth, progress display, the tunnel and the choice of destination folder. The
 * state is shared between threads and guarded by lock_; launchStunnel and parseURL, for instance,
 * copy what they need under the lock and do their slow work without it. Flag and preference files
 * carry settings outside the process, while state_ holds the values in memory. A root listing
 * flows from parseURL through remoteListingRoot into the recorded account state and the
 * destination path.
 */
#include "daemon/legacy/LegacyJobPath.h"

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/RemoteFolderName.h"
#include "common/http/DomainResponseHandler.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/legacy/MultipleMacState.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace legacy_job_path_detail {

void daemonTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

void refuseThrottle(std::string_view why) {
  daemonTrace("Refused ScThrottlechanged message: " + std::string(why));
}

}  // namespace legacy_job_path_detail

using namespace legacy_job_path_detail;
using Json = nlohmann::json;

LegacyJobPath::LegacyJobPath(LegacyHost& host, bool isVelmorApplication, std::shared_ptr<platform::Clock> clock)
    : host_(host), isVelmorApplication_(isVelmorApplication), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

// Ends the tunnel that launchStunnel may have started, so it does not outlive its owner.
LegacyJobPath::~LegacyJobPath() { tunnel_.stop(); }

std::string LegacyJobPath::getRemoteFolderName(std::string_view computerName) {
  return velmor::getRemoteFolderName(computerName);
}

// Clears the cancel flag that stopRSyncOperation sets, so a stop left from an earlier job does not
// carry over to the next one.
void LegacyJobPath::startRSyncOperation() {
  if (!LegacyFlagFiles::startRSyncOperation()) daemonTrace("The rsync cancel flag could not be cleared");
}

void LegacyJobPath::stopRSyncOperation() {
  if (!LegacyFlagFiles::stopRSyncOperation()) daemonTrace("The rsync cancel flag could not be set");
}

void LegacyJobPath::setPauseState(bool paused) {
  std::string user;
  {
    std::lock_guard lock(lock_);
    user = state_.CurrentSchedulerUser;
  }
  // With no scheduler user there is no account to write the pause flag for, so the call does
  // nothing.
  if (user.empty()) return;
  LegacyFlagFiles::setPauseState(user, paused);
}

void LegacyJobPath::pauseResume() {
  DKBackupProgressLogger::progressLogger().logScheduleTrace("Reset Pause states", true);
  std::unique_lock lock(lock_);
  const std::string account = state_.gVelmorUserName;
  LegacyPauseButton& button = state_.pauseButton;
  // The button's title doubles as the state: one space means running and two spaces mean paused.
  // Changing either string breaks the toggle.
  const bool pause = button.title == " ";
  state_.isPause = pause;
  // setPauseState takes lock_ itself, so the lock is given up around the call.
  lock.unlock();
  setPauseState(pause);
  lock.lock();
  std::optional<Json> message;
  if (pause) {
    button.title = "  ";
    button.image = "VD_resume.png";
    button.toolTip = "Resume backup operation";
    // The current throttle must be read before "-1" overwrites it, since resuming writes this
    // saved value back. A file that cannot be read is remembered as an empty string.
    state_.mCurrentThrottleValue = LegacyFlagFiles::readThrottleFile(account).value_or("");
    LegacyFlagFiles::writeThrottleFiles(account, "-1");
    if (button.tag == 1) message = ClientLinkMessage::make("SetPauseState", "");
    state_.mPauseStarted = clock_->now();
  } else {
    button.title = " ";
    button.image = "VD_pause.png";
    button.toolTip = "Pause backup operation";
    LegacyFlagFiles::writeThrottleFiles(account, state_.mCurrentThrottleValue);
    if (button.tag == 1) message = ClientLinkMessage::make("SetResumeState", Json{{"message", ""}});
    // Paused time adds up over the job: a pause at 100 s resumed at 130 s adds 30. The start is
    // then cleared, so the same pause cannot be counted twice.
    if (state_.mPauseStarted)
      state_.mTotalPausedTime += std::chrono::duration<double>(clock_->now() - *state_.mPauseStarted).count();
    state_.mPauseStarted.reset();
  }
  // A press that finds the tag at 0 only sets it to 1 and sends the monitors nothing; later
  // presses do send a message.
  if (button.tag == 0) button.tag = 1;
  lock.unlock();
  // Sent after the lock is released, so slow monitors do not hold up other users of the state.
  if (message) host_.sendToAllMonitors(*message, pause ? kTagSetPauseState : kTagSetResumeState);
}

bool LegacyJobPath::bandwidthThrottleVaclueChange(const Json& value, const Requester& from) {
  std::string key, profile;
  bool running = false;
  {
    std::lock_guard lock(lock_);
    key = state_.mCurrentBandWidthKey;
    profile = state_.jobProfile;
    running = state_.mIsRunning;
  }
  // Root may always change the value. Another client may do so only while a job runs for a known
  // profile it may act for; a missing mayActForProfile callback counts as a refusal.
  if (!from.isRoot &&
      !(running && !profile.empty() && from.mayActForProfile && from.mayActForProfile(profile))) {
    refuseThrottle("the client may not act for the running job's profile");
    return false;
  }
  const auto percentage = LegacyFlagFiles::throttlePercentage(value);
  if (!percentage) {
    refuseThrottle("the value is no percentage from 0 to 100");
    return false;
  }
  // Before the throttle refresh has chosen a key, the value is the plain throttle setting.
  if (key.empty()) key = "BandwidthThrottleKey";
  // The preference is stored first, and the text in the state, such as "45 %", follows only on
  // success, so the two do not disagree after a failed write.
  if (!LegacyFlagFiles::storeDaemonPreference(key, platform::PlistValue(*percentage), false)) {
    daemonTrace("The bandwidth value was not stored: the daemon preference file cannot be read");
    return false;
  }
  std::lock_guard lock(lock_);
  state_.mBandwidthThrottingValue = std::to_string(*percentage) + " %";
  return true;
}

bool LegacyJobPath::launchStunnel() {
  bool zts = false;
  std::string server;
  {
    std::lock_guard lock(lock_);
    zts = state_.mIsZTSUser;
    server = state_.gServerName;
  }
  std::string error;
  return tunnel_.launchStunnel(zts, server, isVelmorApplication_, error);
}

void LegacyJobPath::showProgress() {
  const auto preferences = LegacyFlagFiles::readDaemonPreferences().value_or(platform::PlistDict{});
  const auto it = preferences.find("ShowProgressForScheduledJob");
  // A missing key, a value that is not a boolean and an unreadable file all count as not shown,
  // and the preference is then written.
  const bool shown = it != preferences.end() && it->second.isBool() && it->second.boolValue();
  if (!shown) LegacyFlagFiles::storeDaemonPreference("ShowProgressForScheduledJob", platform::PlistValue(true), true);
  std::lock_guard lock(lock_);
  // The daemon has no window to bring forward: the flag alone records that the progress was asked for.
  if (state_.mIsRunning && !state_.isProgressActivated) state_.isProgressActivated = true;
}

void LegacyJobPath::hideShowProgress() {
  LegacyFlagFiles::storeDaemonPreference("ShowProgressForScheduledJob", platform::PlistValue(false), true);
  std::lock_guard lock(lock_);
  state_.isProgressActivated = false;
}

void LegacyJobPath::parseURL(std::string_view remotePath, const Send& send, std::function<bool()> proxyGate) {
  // A given gate replaces the default check entirely.
  const bool mayGo = proxyGate ? proxyGate() : DomainResponseHandler::isValidResponse();
  if (!mayGo) {
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
        "Proxy Failure: resync files listing script failed", true);
    return;
  }
  // Working on a copy keeps lock_ free during send, which may wait on the network.
  LegacyJobState s = state();
  const auto request = MultipleMacState::listingRequest(s.gQuotaServerName, s.guserName, s.gPasswordString, remotePath);
  // The request's address holds the password: it is never traced.
  if (!request || !send) return;
  const auto answer = send(*request);
  // Only the listing of the root shows the machine folders, so other paths are fetched without
  // changing the destination.
  if (answer && remotePath == "/") remoteListingRoot(*answer);
}

void LegacyJobPath::remoteListingRoot(std::string_view answer) {
  const std::string folder = getRemoteFolderName(DKUtility::currentMachineName());
  const auto decision = MultipleMacState::decide(answer, folder);
  std::string account;
  {
    std::lock_guard lock(lock_);
    account = state_.scheduleAccount;
  }
  // The record is written without the lock. If that fails, the destination is still set below, so
  // the running process goes on with the decision.
  if (!MultipleMacState::record(account, decision))
    daemonTrace("The multiple-computer state of the account could not be recorded");
  std::lock_guard lock(lock_);
  state_.mDestinationPath = decision.destination;
}

// Blocks the calling thread until the callback returns false. The first call comes one interval
// after the start, and the next timer is set only once the callback has returned, so calls do not
// overlap.
void LegacyJobPath::runInteractivePreparingListTimer(const std::function<bool()>& interactivePreparingList) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable fired;
    int pending = 0;
  };
  // Shared with the timer's task, because the task may still be releasing the mutex or notifying
  // when this function returns.
  const auto waiter = std::make_shared<Waiter>();
  for (;;) {
    clock_->callAt(clock_->now() + kPreparingListInterval, [waiter] {
      std::lock_guard lock(waiter->mutex);
      ++waiter->pending;
      waiter->fired.notify_all();
    });
    {
      std::unique_lock lock(waiter->mutex);
      // The count, not the notification, is what is waited for, so a timer that fires before the
      // wait begins is not lost and a spurious wake-up is ignored.
      waiter->fired.wait(lock, [&] { return waiter->pending > 0; });
      --waiter->pending;
    }
    if (!interactivePreparingList()) return;
  }
}

// Returns a full copy taken at one moment. Later changes do not show in it, and it carries the
// password string too.
LegacyJobState LegacyJobPath::state() const {
  std::lock_guard lock(lock_);
  return state_;
}

// The change runs with lock_ held, so it should be short and not call back into methods that take
// the lock, such as state().
void LegacyJobPath::withState(const std::function<void(LegacyJobState&)>& change) {
  std::lock_guard lock(lock_);
  change(state_);
}

}  // namespace velmor::daemon
