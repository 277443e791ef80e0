#include "daemon/legacy/LegacyEngineEndDecision.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "daemon/legacy/LegacyAccountFailure.h"
#include "daemon/legacy/LegacyErrorClassifier.h"
#include "platform/DispatchTimer.h"

#include "daemon/legacy/LegacyJobDriver.h"

namespace velmor::daemon {

using namespace legacy_driver_detail;
using Json = nlohmann::json;

LegacyErrorDecision LegacyEngineEndDecision::classifyError(Run& run, std::string_view text, int status, bool errorFile) {
  LegacyErrorInput input;
  input.text = std::string(text);
  input.storageService = run.loaded.isZTSUser;
  input.restore = run.restore;
  input.terminationStatus = status;
  input.executablePath = run.executable;
  driver_.path_.withState([&](LegacyJobState& s) {
    input.quotaExceeded = s.isQuotaExceeded;
    input.underMaintenance = s.isUnderMaintenance;
  });
  return errorFile ? LegacyErrorClassifier::classifyErrorFile(input) : LegacyErrorClassifier::classifyStreamed(input);
}

void LegacyEngineEndDecision::actOnError(Run& run, const LegacyErrorDecision& decision, int e, bool errorFile) {
  driver_.path_.withState([&](LegacyJobState& s) {
    s.isQuotaExceeded = s.isQuotaExceeded || decision.quotaExceeded;
    s.isUnderMaintenance = s.isUnderMaintenance || decision.underMaintenance;
    s.isUnauthorized = s.isUnauthorized || decision.unauthorized;
  });
  const std::string operation = run.restore ? "Restore" : "Backup";
  // A finished engine's file that tells of maintenance, an unauthorized user or a protocol mismatch ends
  // the job as the running engine's text does.
  const bool stopsJob = decision.outcome == LegacyErrorOutcome::stopJob ||
                        (errorFile && (decision.cleanUp || decision.underMaintenance || decision.unauthorized));
  switch (decision.outcome) {
    case LegacyErrorOutcome::accountFailure:
    case LegacyErrorOutcome::encryptionFailure: {
      if (decision.outcome == LegacyErrorOutcome::encryptionFailure) ++run.encryptionFailures;
      const auto kind = run.restore ? LegacyAccountFailure::Job::restore
                        : run.local ? LegacyAccountFailure::Job::localBackup
                                    : LegacyAccountFailure::Job::onlineBackup;
      const auto failure = LegacyAccountFailure::classify(decision.whole, run.account, run.continuous, kind);
      const std::string reason = failure ? failure->message : decision.trimmed;
      {
        std::lock_guard lock(driver_.mutex_);
        if (driver_.lastFailure_) return;  // the job already ended with its reason
        driver_.lastFailure_ = reason;
      }
      scheduleTrace("Execute" + operation + " : " + reason);
      if (failure) {
        driver_.path_.withState([&](LegacyJobState& s) { s.mFailureCount += failure->addedFailures; });
        LegacyAccountFailure::tell(driver_.host_, *failure, run.account, run.profile.name, run.desktopNotices);
      }
      driver_.stopEngines();
      return;
    }
    case LegacyErrorOutcome::retry:
      run.retryFlag[e] = true;
      break;
    case LegacyErrorOutcome::stopJob:
    case LegacyErrorOutcome::none:
    case LegacyErrorOutcome::perFile:
      break;
  }
  if (stopsJob) {
    {
      std::lock_guard lock(driver_.mutex_);
      if (driver_.lastFailure_) return;
      driver_.lastFailure_ = decision.trimmed;
    }
    scheduleTrace("Execute" + operation + " : " + decision.trimmed);
    driver_.stopEngines();
  }
}

void LegacyEngineEndDecision::parseErrorFileforEngine(Run& run, int e) {
  // The finished engine's whole error file (what its runner read of it): its flags and its retry. The text
  // itself is already gathered for the end-of-job report from the stream, so nothing is counted twice.
  VelmorProcessLib& runner = e == 0 ? *driver_.engineOne_ : *driver_.engineTwo_;
  const std::string text = runner.errorFileText();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  const LegacyErrorDecision decision = classifyError(run, text, runner.terminationStatus(), true);
  if (decision.outcome != LegacyErrorOutcome::none)
    scheduleTrace(std::string(e == 0 ? "Engine one" : "Engine two") + " encountered an error  - (" + decision.whole + ")");
  actOnError(run, decision, e, true);
}

bool LegacyEngineEndDecision::bothIdle(const Run& run) const {
  return driver_.enginesIdle() && !run.retryInProgress[0] && !run.retryInProgress[1];
}

void LegacyEngineEndDecision::endIfIdle(const std::shared_ptr<Run>& run) {
  if (!bothIdle(*run)) return;
  std::string reason;
  {
    std::lock_guard lock(driver_.mutex_);
    reason = driver_.lastFailure_.value_or("");
  }
  bool cutoff = false;
  driver_.path_.withState([&](LegacyJobState& s) { cutoff = s.mIsCutoffBackup; });
  LegacyEndInput in;
  in.cutoff = cutoff;
  in.stopped = !cutoff && !reason.empty();
  in.retryCountOne = run->retryCount[0];
  in.retryCountTwo = run->retryCount[1];
  in.retryFlagOne = run->retryFlag[0];
  in.retryFlagTwo = run->retryFlag[1];
  driver_.closeJob(*run, LegacyEngineEnd::choose(in), reason);
}

void LegacyEngineEndDecision::decideEnd(const std::shared_ptr<Run>& run, int e) {
  scheduleTrace("ProcessFinishedOfEngine :  " + std::to_string(e + 1));
  // The finished engine's error file first; then a key the server refused ends the job at once in its
  // encryption end.
  parseErrorFileforEngine(*run, e);
  if (run->encryptionFailures > 0) {
    scheduleTrace("Encryption verification failed");
    driver_.closeJob(*run, LegacyEndState::encryption, {});
    return;
  }
  bool stopped = false;
  {
    std::lock_guard lock(driver_.mutex_);
    stopped = driver_.lastFailure_.has_value();
  }
  if (!stopped && driver_.host_.isOlderJobCancelled()) {
    // The cancel entry stopped the job (its engines saw the cancel flag): nothing more runs.
    std::lock_guard lock(driver_.mutex_);
    if (!driver_.lastFailure_) driver_.lastFailure_ = run->restore ? "Restore operation cancelled by the user"
                                                   : "Backup operation cancelled by the user";
    stopped = true;
    run->cancelled = true;
  }
  bool cutoff = false, quota = false;
  driver_.path_.withState([&](LegacyJobState& s) {
    cutoff = s.mIsCutoffBackup;
    quota = s.isQuotaExceeded;
  });
  if (stopped || cutoff) {
    // A stopped job retries nothing and starts no list: what waits is dropped, the rest is stopped.
    scheduleTrace(cutoff ? "ProcessFinishedOfEngine : Cutoff occurred" : "ProcessFinishedOfEngine : IsBackupCancel");
    for (auto& timer : run->timers) timer->cancel();
    run->retryInProgress[0] = run->retryInProgress[1] = false;
    driver_.stopEngines();
    endIfIdle(run);
    return;
  }
  if (!run->retryFlag[e]) {
    // An engine that failed (or never started) without a word in its error file has not done its list: it
    // is retried like one whose error asks for it, never taken for a finished list.
    VelmorProcessLib& runner = e == 0 ? *driver_.engineOne_ : *driver_.engineTwo_;
    const int status = runner.terminationStatus();
    const std::string text = runner.errorFileText();
    if (status != 0 && text.find_first_not_of(" \t\r\n") == std::string::npos) {
      scheduleTrace("ProcessFinishedOfEngine : Engine " + std::to_string(e + 1) + " ended with status " +
                    std::to_string(status) + " and no error text");
      run->retryFlag[e] = true;
    }
  }
  if (run->retryFlag[e] && run->retryCount[e] < LegacyEngineEnd::kRetryLimit && !quota) {
    retryEngine(run, e);
    return;
  }
  if (run->retryFlag[e]) {
    // This engine used up its retries; the job ends once the other is idle too.
    scheduleTrace("ProcessFinishedOfEngine : Engine " + std::to_string(e + 1) + " used up its retries");
    endIfIdle(run);
    return;
  }
  scheduleTrace("ProcessFinishedOfEngine : Entered normal condition (No retry)");
  run->retryCount[e] = 0;
  std::optional<std::string> next;
  {
    std::lock_guard lock(driver_.mutex_);
    if (!driver_.pending_.empty()) {
      next = driver_.pending_.front();
      driver_.pending_.erase(driver_.pending_.begin());
    }
  }
  if (next) {
    scheduleTrace("ProcessFinishedOfEngine : processLoadSharingForEngine");
    driver_.fireEngine(*run, e + 1, *next);
    return;
  }
  if (run->wifiBatch && (run->wifiBatch->hasLists() || run->wifiBatch->started())) {
    continueWifiBatch(run, e);
    return;
  }
  if (bothIdle(*run)) scheduleTrace("ProcessFinishedOfEngine : Engines not running & Enumeration completed");
  endIfIdle(run);
}

void LegacyEngineEndDecision::continueWifiBatch(const std::shared_ptr<Run>& run, int e) {
  if (const auto list = run->wifiBatch->nextList()) {
    scheduleTrace("ProcessFinishedOfEngine : processLoadSharingForEngine, LessThan3MB");
    driver_.fireEngine(*run, e + 1, *list);
    return;
  }
  // No small-file list is left: the batch ends on its finish check, once both engines are idle.
  std::weak_ptr<Run> weak = run;
  run->wifiBatch->startFinishCheck(
      driver_.queue_, driver_.path_.clock(),
      [this, weak] {
        const auto job = weak.lock();
        {
          std::lock_guard lock(driver_.mutex_);
          if (!job || job != driver_.run_ || job->closed || driver_.closing_) return;
        }
        if (!bothIdle(*job)) return;
        job->wifiBatch->completeArchive();
        endIfIdle(job);
      },
      run->timers);
}

void LegacyEngineEndDecision::retryEngine(const std::shared_ptr<Run>& run, int e) {
  const int other = 1 - e;
  scheduleTrace("ProcessFinishedOfEngine : Engine " + std::to_string(e + 1) + " retry count " +
                std::to_string(run->retryCount[e]));
  const int count = ++run->retryCount[e];
  if (count == 1) run->retryCount[other] = LegacyEngineEnd::otherCountOnFirstRetry(run->retryCount[other]);
  // The tunnel stays: a retry never falls back to a plain transfer.
  const auto delay = LegacyEngineEnd::retryDelay(count);
  scheduleTrace("Retrying Engine " + std::to_string(e + 1) + " with retyTime " + std::to_string(delay.count()));
  // Heard where the job's other events are: its profile's monitor and, while they hear it, its applications.
  if (!run->continuous)
    driver_.sendJobProgress(*run, Json{{"type", "Progress"},
                                       {"data", ""},
                                       {"operation", run->operation()},
                                       {"State", "Retry"},
                                       {"UserName", run->account}});
  run->retryInProgress[e] = true;
  auto timer = std::make_unique<platform::DispatchTimer>(driver_.queue_, driver_.path_.clock());
  std::weak_ptr<Run> weak = run;
  timer->setEventHandler([this, weak, e] {
    const auto job = weak.lock();
    {
      std::lock_guard lock(driver_.mutex_);
      // A retry of a job that has ended or been replaced does nothing.
      if (!job || job != driver_.run_ || job->closed || driver_.closing_) return;
    }
    job->retryInProgress[e] = false;
    bool stopped = false;
    {
      std::lock_guard lock(driver_.mutex_);
      stopped = driver_.lastFailure_.has_value();
    }
    driver_.path_.withState([&](LegacyJobState& s) { stopped = stopped || s.mIsCutoffBackup; });
    if (stopped) {
      // The job was stopped while this engine waited: nothing reruns, and the job ends once both are idle.
      endIfIdle(job);
      return;
    }
    job->retryFlag[e] = false;
    scheduleTrace(e == 0 ? "Retrying..." : "Retrying....");
    try {
      driver_.fireEngine(*job, e + 1, job->list[e], true);
    } catch (const std::exception& ex) {
      scheduleTrace(std::string("ProcessFinishedOfEngine  Exception rasied ") + ex.what());
      driver_.closeJob(*job, LegacyEndState::failure, ex.what());
    }
  });
  timer->setTimer(delay);
  timer->resume();
  run->timers.push_back(std::move(timer));
}

}  // namespace velmor::daemon
