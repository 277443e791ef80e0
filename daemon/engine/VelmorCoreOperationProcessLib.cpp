/*
 * Drives one run of a child process from launch to cleanup on the calling thread, while other
 * threads may stop or query it. startProcess() copies the settings under mutex_, launches the
 * child, then alternates between waiting and readFiles() until the exit handler reports the end; a
 * last read and complete() follow. Two locks divide the state: mutex_ guards the runner's members,
 * and RunState's own mutex guards what the child's handlers and the timer write. Delegate calls
 * are made with neither lock held, so a delegate may call back into the runner.
 */
#include "daemon/engine/VelmorCoreOperationProcessLib.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <utility>

#include "common/apphelpers/FileTailer.h"
#include "common/foundation/DKUtilitySystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace velmor::daemon {

// What the child's exit handler, its output handlers and the tick wake-ups share with the waiting run; any
// of them may come after the run has moved on.
struct VelmorCoreOperationProcessLib::RunState {
  // Guards the fields below. The run takes this lock and the runner's mutex_ one after the other,
  // never nested, so there is no lock order to keep; a change that nests them has to introduce
  // one.
  std::mutex mutex;
  std::condition_variable changed;
  bool exited = false;
  bool tickDue = false;
  platform::ProcessResult result;
  std::size_t diagnosticBudget = kDiagnosticBudget;
};

namespace detail_process_runner {

// The shortest tick: a tick of zero would read in a busy loop.
constexpr std::chrono::milliseconds kShortestTick{1};

}  // namespace detail_process_runner

VelmorCoreOperationProcessLib::VelmorCoreOperationProcessLib(
    VelmorCoreOperationProcessLibProtocol* controller)
    : delegate_(controller) {}

VelmorCoreOperationProcessLib::~VelmorCoreOperationProcessLib() = default;

void VelmorCoreOperationProcessLib::setOperationDelegate(VelmorCoreOperationProcessLibProtocol* delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

// A start works on its own copy of the settings, so a call during a run does not affect that run.
// complete() then clears the arguments and the working folder, so values for a retry must be set
// after the run has completed, at the earliest in taskDidFinishedForEngine. The environment, user,
// file paths and timings stay until they are replaced.
void VelmorCoreOperationProcessLib::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(mutex_);
  arguments_ = std::move(arguments);
}

void VelmorCoreOperationProcessLib::setEnvironment(
    std::optional<std::map<std::string, std::string>> environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}

void VelmorCoreOperationProcessLib::setWorkingDirectory(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  workingDirectory_ = std::move(folder);
}

void VelmorCoreOperationProcessLib::setOutDataFilePath(std::string path) {
  std::lock_guard lock(mutex_);
  outDataFilePath_ = std::move(path);
}

void VelmorCoreOperationProcessLib::setErrorDataFilePath(std::string path) {
  std::lock_guard lock(mutex_);
  errorDataFilePath_ = std::move(path);
}

void VelmorCoreOperationProcessLib::setUser(std::optional<std::string> userName) {
  std::lock_guard lock(mutex_);
  user_ = std::move(userName);
}

void VelmorCoreOperationProcessLib::setTimings(EngineTimings timings) {
  std::lock_guard lock(mutex_);
  timings_ = std::move(timings);
}

void VelmorCoreOperationProcessLib::setTrace(Trace trace) {
  std::lock_guard lock(mutex_);
  trace_ = std::move(trace);
}

void VelmorCoreOperationProcessLib::traceLine(std::string_view line) const {
  Trace trace;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the callback runs without mutex_, which is not recursive: a trace that asked
    // isRunning() under the lock would deadlock.
    trace = trace_;
  }
  if (trace) trace(line);
}

bool VelmorCoreOperationProcessLib::isRunning() const {
  std::lock_guard lock(mutex_);
  return isOperationRunning_;
}

int VelmorCoreOperationProcessLib::terminationStatus() const {
  std::lock_guard lock(mutex_);
  return childExited_ ? status_ : 0;
}

int VelmorCoreOperationProcessLib::lastRunStatus() const {
  std::lock_guard lock(mutex_);
  return lastRunStatus_;
}

std::optional<std::string> VelmorCoreOperationProcessLib::launchFailure() const {
  std::lock_guard lock(mutex_);
  return launchFailure_;
}

void VelmorCoreOperationProcessLib::stopProcess() {
  std::lock_guard lock(mutex_);
  // Set even when no child exists, and not cleared by any later run. Sharing mutex_ with the start
  // leaves three cases: the start has not yet decided to launch and launches nothing, it is
  // launching and kills the child itself, or the child runs and is signalled here.
  stopRequested_ = true;
  // While the child is being started the start itself sees the flag; once it has exited nothing is sent.
  // sendSignal reaches only this run's own child, and only until it has been reaped.
  if (task_ && !launching_ && !childExited_) task_->sendSignal(SIGKILL);
}

void VelmorCoreOperationProcessLib::readFiles(FileTailer& errorFile, FileTailer& outputFile) {
  VelmorCoreOperationProcessLibProtocol* delegate;
  {
    std::lock_guard lock(mutex_);
    // Fetched anew for each read, so a delegate replaced during a run gets the text from the next
    // read on.
    delegate = delegate_;
  }
  errorFile.read([&](std::string_view text) {
    if (delegate != nullptr) delegate->taskDidReceiveError(text, *this);
  });
  outputFile.read([&](std::string_view lines) {
    if (delegate != nullptr) delegate->taskDidReceiveData(lines, *this);
  });
}

void VelmorCoreOperationProcessLib::startProcess() {
  std::vector<std::string> arguments;
  std::optional<std::map<std::string, std::string>> environment;
  std::optional<std::string> workingDirectory;
  std::optional<std::string> user;
  std::string outPath;
  std::string errorPath;
  EngineTimings timings;
  Trace trace;
  bool ignored = false;
  {
    std::lock_guard lock(mutex_);
    trace = trace_;
    if (isOperationRunning_) {
      // Only noted here and traced once the lock is released. The running start keeps its state
      // untouched, and the refused one makes no delegate call.
      ignored = true;
    } else {
      isOperationRunning_ = true;
      childExited_ = false;
      status_ = 0;
      launchFailure_.reset();
      arguments = arguments_;
      environment = environment_;
      workingDirectory = workingDirectory_;
      user = user_;
      outPath = outDataFilePath_;
      errorPath = errorDataFilePath_;
      timings = timings_;
    }
  }
  if (ignored) {
    if (trace) trace("A run is in progress; the start is ignored");
    return;
  }
  // The wait loop below needs a clock for its ticks, so timings without one fall back to real
  // time.
  if (!timings.clock) timings.clock = platform::Clock::real();

  // The child writes its files as its user; only that user's files are read and deleted.
  uid_t owner = ::geteuid();
  if (user) {
    const auto ids = platform::Paths::idsForUser(*user);
    // An unknown user name gives the uid -1, which belongs to no account, so the files are not
    // matched against this process's own uid by mistake.
    owner = ids ? ids->first : static_cast<uid_t>(-1);
  }
  FileTailer errorFile(errorPath, owner, FileTailer::Mode::text, trace);
  FileTailer outputFile(outPath, owner, FileTailer::Mode::lines, trace);

  // Shared and captured by value in the handlers, since a late timer or output callback may run
  // after this function has returned; a plain local would be gone by then.
  auto run = std::make_shared<RunState>();
  std::shared_ptr<platform::Process> child;
  if (!arguments.empty()) {
    child = std::make_shared<platform::Process>(
        arguments.front(), std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    child->setInheritEnvironment(true);
    if (environment) child->setEnvironment(*environment);
    if (workingDirectory) child->setWorkingDirectory(*workingDirectory);
    if (user) child->setUser(*user);
  }

  // Stays false without an executable or when a stop was already requested. The run then skips the
  // loop but still goes through complete(), so the delegate gets its end calls for this start too.
  bool launch = false;
  {
    std::lock_guard lock(mutex_);
    if (!child) {
      launchFailure_ = "no executable was given";
      if (trace) trace("Unable to start the storage utility: no executable was given");
      status_ = -1;
      childExited_ = true;
    } else if (!stopRequested_) {
      task_ = child;
      // child->start() runs without mutex_, so task_ is visible to other threads before the child
      // exists. This flag keeps stopProcess() from signalling it in that window.
      launching_ = true;
      launch = true;
    }
  }

  bool started = false;
  if (launch) {
    const auto diagnostic = [run, trace](const char* stream) {
      return [run, trace, stream](std::string_view chunk) {
        std::size_t take;
        {
          std::lock_guard lock(run->mutex);
          // Both streams draw on one budget: after 10000 bytes of standard output, standard error
          // has 6384 of the 16384 left. The chunk that crosses the limit is cut and later ones are
          // dropped, though they are still consumed.
          take = std::min(chunk.size(), run->diagnosticBudget);
          run->diagnosticBudget -= take;
        }
        if (take == 0 || !trace) return;
        std::string line(stream);
        line.append(": ").append(chunk.substr(0, take));
        trace(line);
      };
    };
    started = child->start(diagnostic("standard output"), diagnostic("standard error"),
                           [run](const platform::ProcessResult& result) {
                             {
                               std::lock_guard lock(run->mutex);
                               run->result = result;
                               run->exited = true;
                             }
                             run->changed.notify_all();
                           });
    std::string reason;
    {
      std::lock_guard runLock(run->mutex);
      if (!started) reason = run->result.startError.message();
    }
    {
      std::lock_guard lock(mutex_);
      // Ending the launch and checking for a stop under one lock leaves no gap: an earlier stop is
      // carried out here, a later one by stopProcess().
      launching_ = false;
      if (!started) {
        launchFailure_ = reason;
        status_ = -1;
        childExited_ = true;
      } else if (stopRequested_) {
        child->sendSignal(SIGKILL);
      }
    }
    if (!started && trace) trace("Unable to start " + arguments.front() + ": " + reason);
  }

  if (started) {
    // Reads on every tick until the child has gone.
    const std::shared_ptr<platform::Clock> clock = timings.clock;
    const auto tick = std::max(timings.runnerTick, detail_process_runner::kShortestTick);
    for (;;) {
      const auto wakeup = clock->callAt(clock->now() + tick, [run] {
        {
          std::lock_guard lock(run->mutex);
          run->tickDue = true;
        }
        run->changed.notify_all();
      });
      bool exited;
      {
        std::unique_lock lock(run->mutex);
        // The predicate covers spurious wake-ups and an exit or tick that was signalled before the
        // wait began.
        run->changed.wait(lock, [&run] { return run->exited || run->tickDue; });
        exited = run->exited;
        run->tickDue = false;
      }
      // When the exit ends the wait, the tick is still pending. If it fires despite the cancel, it
      // only sets a flag in RunState that nobody reads any more.
      clock->cancel(wakeup);
      // No read is needed before leaving, because the final read below picks up whatever came
      // since the last tick.
      if (exited) break;
      readFiles(errorFile, outputFile);
    }
    child->waitUntilExit();
    int status;
    {
      std::lock_guard runLock(run->mutex);
      // A signal takes precedence over the exit status: a child killed by SIGKILL yields 9, one
      // that exits normally with 23 yields 23.
      status = run->result.terminationSignal != 0 ? run->result.terminationSignal : run->result.exitStatus;
    }
    {
      std::lock_guard lock(mutex_);
      status_ = status;
      // Set before the final reads, so that terminationStatus() already gives the result inside
      // those delegate calls and a stop arriving now sends no signal.
      childExited_ = true;
    }

    // The child wrote its files itself and has exited, so they are complete: read them to the end.
    readFiles(errorFile, outputFile);
    // Error text is never dropped: a cut character at the very end still belongs to a message.
    if (const std::string rest = errorFile.takeRemainder(); !rest.empty()) {
      VelmorCoreOperationProcessLibProtocol* delegate;
      {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
      }
      if (delegate != nullptr) delegate->taskDidReceiveError(rest, *this);
    }
    // Every line of the utility ends with a line feed, so a last line without one was cut by a kill: a
    // truncated path must not be counted as a file.
    if (const std::string rest = outputFile.takeRemainder(); !rest.empty() && trace)
      trace("Not reading the unfinished last line of " + outPath);
  }
  complete(errorFile, outputFile, owner);
}

void VelmorCoreOperationProcessLib::complete(FileTailer& errorFile, FileTailer& outputFile, uid_t owner) {
  errorFile.close();
  outputFile.close();
  VelmorCoreOperationProcessLibProtocol* ending;
  {
    std::lock_guard lock(mutex_);
    // From here on a stop finds no child to signal.
    task_.reset();
    ending = delegate_;
  }
  // isRunning() is still true and terminationStatus() still holds the result during this call;
  // both are reset further down.
  if (ending != nullptr) ending->taskWillRemoveFilesForEngine(*this);

  if (!DKUtility::shouldRetainCoreOperationFiles()) {
    for (const std::string& path : {outputFile.path(), errorFile.path()}) {
      if (path.empty()) continue;
      const int error = FileTailer::removeOwnedFile(path, owner);
      // A missing file is not worth a trace line: a child that never started has written none.
      if (error != 0 && error != ENOENT) traceLine("Not deleting " + path + ": " + std::strerror(error));
    }
  }

  VelmorCoreOperationProcessLibProtocol* delegate;
  {
    std::lock_guard lock(mutex_);
    arguments_.clear();
    workingDirectory_.reset();
    // Must be saved before status_ is zeroed below. A run that launched nothing because of a stop
    // never set childExited_, so it records 0, while a failed launch records -1.
    lastRunStatus_ = childExited_ ? status_ : 0;
    childExited_ = false;
    status_ = 0;
    // Cleared before the end call, so the delegate may start the next run from inside it. For that
    // reason nothing here touches the runner after that call.
    isOperationRunning_ = false;
    delegate = delegate_;
  }
  if (delegate != nullptr) delegate->taskDidFinishedForEngine(*this);
}

}  // namespace velmor::daemon
