// Runs one child process of the storage utility (or of rsync) and feeds what the child writes to its output
// file and its error file (the paths its "--o=" and "--e=" options name) back to a controller once a second,
// until the child ends; then (the child wrote its files itself, so they are complete) it reads the rest,
// deletes both files and tells the controller the run is over. One child at a time; the runner can be
// started again after the end of a run.
// Threads: polls, clean-up and every controller call run on the serial queue the owner gives; the trace
// function may be called from any thread; stop, the state questions and waitUntilExit() are safe from any
// thread. Destroy the runner on that queue, or after processFinishedOfEngine(): a child still running then is
// killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor {

class VelmorProcessLib;

// Receives a run's output, errors and end, on the runner's queue.
class VelmorProcessLibController {
 public:
  virtual ~VelmorProcessLibController() = default;
  // Complete output lines, each ending with a line feed.
  virtual void updateProgress(std::string_view lines, VelmorProcessLib& OfEngine) = 0;
  // New text of the error file, as read (not split into lines).
  virtual void getError(std::string_view text, VelmorProcessLib& OfEngine) = 0;
  // The run has been cleaned up.
  virtual void processFinishedOfEngine(VelmorProcessLib& runner) = 0;
  // Sent when a stop finds no child launched; controllers that keep their own state for the run answer it.
  virtual void cleanUpSection() {}
};

// The application's build never asks its controller to clean up on a stop.
enum class ProcessLibBuild { daemon, application };

class VelmorProcessLib {
 public:
  // The poll interval while the child runs.
  static constexpr std::chrono::seconds kPollInterval{1};

  using Trace = std::function<void(std::string_view line)>;

  // The controller is not owned: it outlives the runner or is cleared with setController(nullptr), from any
  // thread (a call into it that is going on is waited for). A clock of nullptr means the real one.
  VelmorProcessLib(VelmorProcessLibController* controller, std::shared_ptr<platform::DispatchQueue> queue,
                   std::shared_ptr<platform::Clock> clock = nullptr,
                   ProcessLibBuild build = ProcessLibBuild::daemon);
  ~VelmorProcessLib();
  VelmorProcessLib(const VelmorProcessLib&) = delete;
  VelmorProcessLib& operator=(const VelmorProcessLib&) = delete;

  void setController(VelmorProcessLibController* controller);
  // Element 0 is the executable's path, the rest its arguments. Cleared at the end of each run.
  void setArguments(std::vector<std::string> arguments);
  // When set, the child's whole environment; otherwise it inherits this process's.
  void setEnvironment(std::optional<std::map<std::string, std::string>> environment);
  void setWorkingDirectory(std::optional<std::string> folder);
  // Runs the child as this user; its files are then read and deleted only when that user owns them.
  // Without a user the child runs as this process and its files must be this process's.
  void setUser(std::optional<std::string> userName);
  // Whether the end of the run is told to the controller; set again at every start.
  void setFinishCall(bool shouldCallFinish);
  void setOutDataText(std::string_view path);
  void setErrorDataText(std::string_view path);
  // Diagnostics: refused files, the child's own standard output and error (cut short), launch failures.
  void setTrace(Trace trace);

  // Starts a run and returns at once. A child that cannot be started ends the run as usual, its reason
  // reported once through getError(). Ignored while a run is in progress.
  void startProcess();

  // True while the child runs or a run is in progress.
  bool isRunning() const;
  bool IsOperationIsRunning() const;
  void SetIsOperationIsRunning(bool running);

  // Kills this run's child with SIGKILL while it runs (the run then ends as usual); a child that has
  // already exited is never signalled. With no child launched the controller is asked to clean up.
  void stopProcess();
  // As stopProcess, never asking the controller to clean up.
  void stopProcessForDedup();
  void stopProcessForRestore() { stopProcess(); }

  // Blocks until the current child has ended (at once when none runs).
  void waitUntilExit();
  // 0 while the child runs; then its exit status, the signal that ended it, or -1 when it could not start.
  int terminationStatus() const;
  // The running child's process id, 0 when none runs.
  pid_t processId() const;
  // Everything the current or last run's error file held, read (without following a link, only when it is
  // the run user's file) before the file was deleted; at most this many bytes. Empty again at the next start.
  static constexpr std::size_t kErrorFileTextLimit = std::size_t{1} << 20;
  std::string errorFileText() const;

  // Sizes kept for the controller (bytes); the session's is set to 0 at every start.
  double cumulativeSizeForSession() const;
  void setCumulativeSizeForSession(double bytes);
  double cumulativeSizeTillPrevSession() const;
  void setCumulativeSizeTillPrevSession(double bytes);
  double cumalativeIncrimaentalSkipSize() const;
  void setCumalativeIncrimaentalSkipSize(double bytes);
  double cumulativeIncrimaentalSkipSizeTillPrevSession() const;
  void SetCumulativeIncrimaentalSkipSizeTillPrevSession(double bytes);

  struct State;

 private:
  void stop(bool mayAskCleanUp);

  std::shared_ptr<State> state_;
};

}  // namespace velmor
