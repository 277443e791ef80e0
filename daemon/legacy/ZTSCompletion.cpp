#include "daemon/legacy/ZTSCompletion.h"

#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ZTSEngineStarter.h"
#include "daemon/legacy/ZTSErrorFiles.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"

namespace velmor::daemon {

bool ZTSCompletion::engineBusy(int engine) {
  // An engine waiting for its retry is busy too: its list is not done.
  return retryPending_[engine - 1] ||
         (m_.isEngineStarted(engine) && !finished_[engine - 1] &&
          (awaitingEnd_[engine - 1] > 0 || m_.engine(engine).isRunning()));
}

void ZTSCompletion::reset() {
  retries_[0] = retries_[1] = 0;
  finished_[0] = finished_[1] = false;
  retryPending_[0] = retryPending_[1] = false;
  // The end of a child launched by an earlier run may still be on its way: it must not count in this one.
  for (int i : {0, 1}) {
    earlierRunEnds_[i] += awaitingEnd_[i];
    awaitingEnd_[i] = 0;
  }
}

void ZTSCompletion::engineFinished(int engine, int status, std::string_view errorFileText) {
  if (earlierRunEnds_[engine - 1] > 0) {
    --earlierRunEnds_[engine - 1];
    return;
  }
  if (awaitingEnd_[engine - 1] > 0) --awaitingEnd_[engine - 1];
  if (m_.outcomeSent_.load() || m_.stopped_.load()) return;
  finished_[engine - 1] = true;
  m_.errorFiles_->parseErrorFileForEngine(engine, errorFileText, m_.cancelled_.load(), m_.errorOptions());
  if (m_.cancelled_.load()) return endIfIdle();
  bool retry;
  bool stop;
  {
    std::lock_guard lock(m_.counters_);
    stop = m_.errors_.stopsEngines();
    // A failed exit is retried unless its text already failed files; a transient text retries it too.
    retry = m_.retryFlag_[engine - 1] || (status != 0 && !m_.fileFailed_[engine - 1]);
    m_.retryFlag_[engine - 1] = m_.fileFailed_[engine - 1] = false;
  }
  if (stop) {
    // The run cannot go on: the other engine stops too, and the run ends with its error class.
    m_.engine(3 - engine).stopProcess();
    return cleanUpSection();
  }
  if (retry) {
    const int before = retries_[engine - 1];
    const int other = retries_[2 - engine];
    if (before <= 10) {
      retries_[engine - 1] = before + 1;
      // Nine retries a minute apart; then, while the other engine is retrying too, two more after 10 s.
      std::chrono::seconds delay = kRetryDelay;
      if (before >= 9) {
        if (other < 1 || other > 9) {
          EngineTrace::interactive(platform::format("Engine %ld (Retry count exceeded) Calling cleanup Section RetryCount = %ld",
                                                    static_cast<long>(engine), static_cast<long>(before + 1)),
                                   true);
          return failRun(std::string(kRetriesExhausted));
        }
        delay = kShortRetryDelay;
      }
      EngineTrace::interactive(platform::format("Retrying Engine %ld RetryCount = %ld", static_cast<long>(engine),
                                                static_cast<long>(before + 1)),
                               true);
      finished_[engine - 1] = false;
      retryPending_[engine - 1] = true;
      const int generation = ++retryGeneration_[engine - 1];
      m_.delayed_->after(delay, [this, engine, generation] {
        if (generation != retryGeneration_[engine - 1] || !retryPending_[engine - 1]) return;
        retryPending_[engine - 1] = false;
        if (m_.outcomeSent_.load()) return;
        if (m_.cancelled_.load()) return endIfIdle();
        m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationStartedRetrying(); });
        m_.starter_->restart(engine);
      });
      return;
    }
    // Past every retry: the list is given up, its files counted as failed.
    std::lock_guard lock(m_.counters_);
    ++m_.failureCount_;
    if (m_.errorText_.empty()) m_.errorText_ = std::string(kRetriesExhausted);
  }
  retries_[engine - 1] = 0;
  if (ZTSProcessLoadsharing(engine)) return;
  if (!m_.listsComplete_.load()) {
    // More lists may come: look again in a while (unless the engine was given one as it came into place).
    m_.delayed_->after(kListWait, [this, engine] {
      if (m_.outcomeSent_.load() || engineBusy(engine)) return;
      if (!ZTSProcessLoadsharing(engine)) endIfIdle();
    });
    return;
  }
  endIfIdle();
}

bool ZTSCompletion::retryNow(int engine) {
  if (!retryPending_[engine - 1] || m_.outcomeSent_.load() || m_.cancelled_.load() || m_.stopped_.load()) return false;
  retryPending_[engine - 1] = false;
  ++retryGeneration_[engine - 1];
  {
    std::lock_guard lock(m_.counters_);
    m_.retryFlag_[engine - 1] = false;
  }
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationStartedRetrying(); });
  m_.starter_->restart(engine);
  return true;
}

bool ZTSCompletion::ZTSProcessLoadsharing(int engine) {
  if (m_.cancelled_.load()) return false;
  int number;
  {
    std::lock_guard lock(m_.counters_);
    if (m_.onTheFly_ + 1 >= m_.listCount_) return false;
    number = ++m_.onTheFly_;
  }
  finished_[engine - 1] = false;
  if (engine == 1) m_.engine1Started_.store(true);
  if (engine == 2) m_.engine2Started_.store(true);
  if (m_.starter_->fire(engine, m_.writer_->listPath(number, false))) return true;
  // The list could not be taken (its failure is counted): the engine stays free for the next one.
  finished_[engine - 1] = true;
  return false;
}

void ZTSCompletion::giveWaitingEngines() {
  if (m_.outcomeSent_.load() || m_.stopped_.load()) return;
  for (const int engine : {1, 2})
    if (m_.isEngineStarted(engine) && finished_[engine - 1] && !engineBusy(engine)) ZTSProcessLoadsharing(engine);
}

void ZTSCompletion::endIfIdle() {
  if (m_.outcomeSent_.load()) return;
  if (!m_.listsComplete_.load() && !m_.cancelled_.load()) return;
  // Lists written after an engine last looked go to the idle engines first: no list is left unrun.
  bool started = false;
  for (const int engine : {1, 2}) {
    if (engineBusy(engine) || (engine == 2 && !m_.shouldStartEngineTwo_.load())) continue;
    started = ZTSProcessLoadsharing(engine) || started;
  }
  if (started || engineBusy(1) || engineBusy(2)) return;
  cleanUpSection();
}

void ZTSCompletion::finish() {
  // The run's error text is read once more before its outcome, which the codes it names may decide.
  m_.errorFiles_->parseError(m_.errorOptions());
  {
    std::lock_guard lock(m_.counters_);
    m_.runDatabase_.reset();
  }
  m_.delayed_->cancelAll();
  m_.stopConsoleItems();
  m_.secrets_.reset();
  m_.running_.store(false);
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setEnginesStopped(true); });
}

void ZTSCompletion::cleanUpSection() {
  if (m_.outcomeSent_.exchange(true)) return;
  finish();
  if (m_.cancelled_.load()) {
    m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidCancel(); });
    return;
  }
  std::string error;
  std::int32_t failures;
  std::optional<ZTSErrorState::Outcome> classOutcome;
  {
    std::lock_guard lock(m_.counters_);
    failures = m_.failureCount_;
    error = m_.errorText_;
    classOutcome = m_.errors_.outcome();
  }
  if (classOutcome && classOutcome->overQuota)
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidFailWithOverQuota(classOutcome->message); });
  else if (classOutcome)
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidFailWithError(classOutcome->message); });
  else if (failures != 0 || !error.empty())
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidFailWithError(error); });
  else
    m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidFinishSuccessfully(); });
}

void ZTSCompletion::failRun(const std::string& message) {
  if (m_.outcomeSent_.exchange(true)) return;
  finish();
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidFailWithError(message); });
}

void ZTSCompletion::cancelRun() {
  if (m_.outcomeSent_.exchange(true)) return;
  finish();
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidCancel(); });
}

}  // namespace velmor::daemon
