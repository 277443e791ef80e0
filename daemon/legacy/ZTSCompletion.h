// The end of each engine run of an older storage-service run and the end of the run itself: a failed engine
// is retried nine times a minute apart, then (while the other engine retries too) after 10 seconds, else the
// run ends with the connection-failure text; an engine that ended well takes the next list in place that
// nobody runs; with none yet it takes the next list that comes into place, and looks again in five seconds
// while the walk goes on; when neither engine runs and the walk is over, the run ends with exactly one
// outcome, every delayed call dropped and the secrets removed.
// Runs on the main loop.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSCompletion {
 public:
  static constexpr std::chrono::seconds kRetryDelay{60};
  static constexpr std::chrono::seconds kShortRetryDelay{10};
  static constexpr std::string_view kRetriesExhausted = "Connection Failed. Unable to connect to the server. Try later";
  static constexpr std::chrono::seconds kListWait{5};
  static constexpr std::chrono::seconds kEndTest{3};

  explicit ZTSCompletion(ZTSOperationManager& manager) : m_(manager) {}

  // A new run: no retries, no engine ended.
  void reset();
  // An engine's child was just launched. Its end is reported a while after the child is gone: until then
  // the engine counts as busy, so the run never ends with an engine's last report still to come.
  void engineStarted(int engine) {
    finished_[engine - 1] = false;
    ++awaitingEnd_[engine - 1];
  }
  // An engine's run is over; errorFileText is what its error file held.
  void engineFinished(int engine, int status, std::string_view errorFileText = {});
  // The next list in place that nobody runs goes to the engine; false when there is none.
  bool ZTSProcessLoadsharing(int engine);
  // A list came into place: each engine that ended and waits for a list takes the next one.
  void giveWaitingEngines();
  // Ends the run when neither engine runs and the walk is over (else nothing).
  void endIfIdle();
  // The one outcome of the run; later calls do nothing.
  void cleanUpSection();
  // An outcome the run reports before its end (the empty set, a refused branch): wins over later ones.
  void failRun(const std::string& message);
  void cancelRun();
  int retries(int engine) const { return retries_[engine - 1]; }
  // The network is back: an engine waiting for its retry runs again now (its delayed retry is dropped);
  // true when one was restarted.
  bool retryNow(int engine);
  bool retryPending(int engine) const { return retryPending_[engine - 1]; }

 private:
  bool engineBusy(int engine);
  void finish();

  ZTSOperationManager& m_;
  int retries_[2] = {0, 0};
  bool finished_[2] = {false, false};
  bool retryPending_[2] = {false, false};
  // Counts each engine's retries decided, so a retry taken early leaves its delayed call nothing to do.
  int retryGeneration_[2] = {0, 0};
  // Launches whose end has not been reported yet, in this run and in runs before it.
  int awaitingEnd_[2] = {0, 0};
  int earlierRunEnds_[2] = {0, 0};
};

}  // namespace velmor::daemon
