// Runs the storage utility once per engine run, on the engine's own thread: starts the child (as the run's
// user), reads its output and error files on every tick from where the last read stopped, hands whole
// output lines and new error text to its delegate, and as soon as the child has exited reads the rest (the
// child writes its files itself, so they are complete then), deletes both files (unless core-operation files
// are retained) and tells the delegate the run is over, exactly once per start. The files lie in a folder the
// run's user controls: they are read only when they are regular files of that user, never through a link. The
// child's own standard output and error go to the trace, cut short. startProcess() blocks its caller for the
// whole run and calls the delegate on that thread; stopProcess() and the state questions are safe from any
// thread. One per engine run, started again for each retry.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/EngineTimings.h"

namespace platform {
class Process;
}

namespace velmor {
class FileTailer;
}

namespace velmor::daemon {

class VelmorCoreOperationProcessLib;

// What the runner tells its engine run; every method is optional.
class VelmorCoreOperationProcessLibProtocol {
 public:
  virtual ~VelmorCoreOperationProcessLibProtocol() = default;
  // Whole output lines, each ended by a line feed.
  virtual void taskDidReceiveData(std::string_view text, VelmorCoreOperationProcessLib& forEngine) {
    (void)text;
    (void)forEngine;
  }
  // The error file's new text, as read (not split into lines).
  virtual void taskDidReceiveError(std::string_view text, VelmorCoreOperationProcessLib& forEngine) {
    (void)text;
    (void)forEngine;
  }
  // The run has ended and its files are read to their end, just before they are deleted.
  virtual void taskWillRemoveFilesForEngine(VelmorCoreOperationProcessLib& runner) { (void)runner; }
  // The run has ended and its files are closed.
  virtual void taskDidFinishedForEngine(VelmorCoreOperationProcessLib& runner) { (void)runner; }
};

class VelmorCoreOperationProcessLib {
 public:
  using Trace = std::function<void(std::string_view line)>;

  // How much of the child's own standard output and error one run passes to the trace.
  static constexpr std::size_t kDiagnosticBudget = 16 * 1024;

  VelmorCoreOperationProcessLib() = default;
  // The delegate is not owned; it outlives the runner's runs.
  explicit VelmorCoreOperationProcessLib(VelmorCoreOperationProcessLibProtocol* controller);
  // Requires: no run in progress.
  ~VelmorCoreOperationProcessLib();
  VelmorCoreOperationProcessLib(const VelmorCoreOperationProcessLib&) = delete;
  VelmorCoreOperationProcessLib& operator=(const VelmorCoreOperationProcessLib&) = delete;

  // Set before each start.
  void setOperationDelegate(VelmorCoreOperationProcessLibProtocol* delegate);
  // Element 0 is the executable, the rest its arguments. Cleared when a run completes.
  void setArguments(std::vector<std::string> arguments);
  // Added to the inherited environment of the child alone.
  void setEnvironment(std::optional<std::map<std::string, std::string>> environment);
  void setWorkingDirectory(std::optional<std::string> folder);
  void setOutDataFilePath(std::string path);
  void setErrorDataFilePath(std::string path);
  // The child runs as this local user, and its files are read and deleted only when that user owns them.
  // Without a user the child runs as this process and its files must be this process's.
  void setUser(std::optional<std::string> userName);
  // The read tick and its clock.
  void setTimings(EngineTimings timings);
  void setTrace(Trace trace);

  // Runs the child to its end and returns once the delegate has been told that the run is over. A child
  // that cannot be started ends the run at once (launchFailure() says why). Ignored during a run.
  void startProcess();
  // Kills this run's child with SIGKILL while it runs; its end then takes the usual path. A child that has
  // exited is never signalled. A stop holds for the runner's later starts too: they launch nothing.
  void stopProcess();

  // True from a start until its run has completed.
  bool isRunning() const;
  // 0 while the child runs and once the run has completed; in between the child's exit status, the signal
  // that ended it, or -1 when it could not be started.
  int terminationStatus() const;
  // The same of the last completed run, kept for the delegate's end call and after it.
  int lastRunStatus() const;
  // Why the child of the current or last run could not be started; nullopt when it started.
  std::optional<std::string> launchFailure() const;

 private:
  struct RunState;

  void traceLine(std::string_view line) const;
  // One read of the error file, then of the output file.
  void readFiles(FileTailer& errorFile, FileTailer& outputFile);
  // Closes and (unless retained) deletes the files, then tells the delegate.
  void complete(FileTailer& errorFile, FileTailer& outputFile, uid_t owner);

  VelmorCoreOperationProcessLibProtocol* delegate_ = nullptr;

  mutable std::mutex mutex_;
  std::vector<std::string> arguments_;
  std::optional<std::map<std::string, std::string>> environment_;
  std::optional<std::string> workingDirectory_;
  std::string outDataFilePath_;
  std::string errorDataFilePath_;
  std::optional<std::string> user_;
  EngineTimings timings_;
  Trace trace_;
  // The current run's child and what is known of it.
  std::shared_ptr<platform::Process> task_;
  bool isOperationRunning_ = false;
  bool launching_ = false;
  bool childExited_ = false;
  bool stopRequested_ = false;
  int status_ = 0;
  int lastRunStatus_ = 0;
  std::optional<std::string> launchFailure_;
};

}  // namespace velmor::daemon
