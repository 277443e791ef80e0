// Runs one outside program at a time for a controller and streams what it prints: complete lines of
// standard output as progress, standard error as it comes, the text after the last line end at the end,
// and one finish call right after those once the child and both streams have ended (also after a stop, and
// after a start that failed, whose reason comes as error text first). A given environment is the child's
// whole environment (the rsync password reaches that child alone); signals go to its own child only. Made in
// a shared_ptr; configure before startProcess(). stopProcess(), isRunning() and the counters are safe from
// any thread; controller calls come on the callback queue (default: a queue of its own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/engine/VDRProcessLibController.h"
#include "platform/DispatchQueue.h"
#include "platform/Process.h"

namespace velmor::daemon {

class VDRProcessLib : public std::enable_shared_from_this<VDRProcessLib> {
 public:
  // The controller is held weakly: a runner whose controller went reports to no one.
  static std::shared_ptr<VDRProcessLib> initWithController(
      std::weak_ptr<VDRProcessLibController> controller,
      std::shared_ptr<platform::DispatchQueue> queue = nullptr);
  // Kills a child still running; no call reaches the controller after this.
  ~VDRProcessLib();
  VDRProcessLib(const VDRProcessLib&) = delete;
  VDRProcessLib& operator=(const VDRProcessLib&) = delete;

  // Element 0 is the program, the rest its arguments; needed again for each run (the end drops it).
  void setArguments(std::vector<std::string> arguments);
  // The child's whole environment; nullopt: it inherits this process's.
  void setEnvironment(std::optional<std::map<std::string, std::string>> environment);
  void setWorkingDirectory(std::optional<std::string> folder);
  // Runs the child as this user; nullopt runs it as this process.
  void setUser(std::optional<std::string> userName);
  void setFinishCall(bool call);

  // Starts the child and returns at once.
  void startProcess();
  bool isRunning() const;
  bool IsOperationIsRunning() const;
  void SetIsOperationIsRunning(bool running);
  // Kills the running child (SIGKILL); the run still ends with its remaining output and the finish.
  void stopProcess();
  void stopProcessForRestore() { stopProcess(); }
  void waitUntilExit();
  // The exit status of a child held and ended; 0 while it runs and once the run's end has dropped it.
  int terminationStatus() const;
  // How the last ended run ended, kept until the next start: its exit code, 128 plus the signal that
  // ended it, or -1 when it could not start; 0 before any run and while one runs.
  int lastRunStatus() const;

  double cumulativeSizeForSession() const;
  void setCumulativeSizeForSession(double size);
  double cumulativeSizeTillPrevSession() const;
  void setCumulativeSizeTillPrevSession(double size);
  double cumalativeIncrimaentalSkipSize() const;
  void setCumalativeIncrimaentalSkipSize(double size);
  double cumulativeIncrimaentalSkipSizeTillPrevSession() const;
  void SetCumulativeIncrimaentalSkipSizeTillPrevSession(double size);

 private:
  VDRProcessLib(std::weak_ptr<VDRProcessLibController> controller,
                std::shared_ptr<platform::DispatchQueue> queue);
  void getData(bool output, std::string_view chunk, std::uint64_t run);
  void cleanup(const platform::ProcessResult& result, std::uint64_t run);
  // Hands a text to the controller on the queue.
  void deliver(bool progress, std::string text);

  const std::weak_ptr<VDRProcessLibController> controller_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  mutable std::mutex mutex_;
  std::vector<std::string> arguments_;
  std::optional<std::map<std::string, std::string>> environment_;
  std::optional<std::string> workingDirectory_;
  std::optional<std::string> user_;
  std::shared_ptr<platform::Process> task_;
  std::uint64_t run_ = 0;
  int lastRunStatus_ = 0;
  bool mIsProcessingStage_ = false;
  bool shouldCallFinish_ = true;
  std::string streamSting_;
  std::string pendingOut_;
  std::string pendingError_;
  double cumulativeSizeForSession_ = 0;
  double cumulativeSizeTillPrevSession_ = 0;
  double cumalativeIncrimaentalSkipSize_ = 0;
  double cumulativeIncrimaentalSkipSizeTillPrevSession_ = 0;
};

}  // namespace velmor::daemon
