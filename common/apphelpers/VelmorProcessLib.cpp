#include "common/apphelpers/VelmorProcessLib.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/apphelpers/FileTailer.h"
#include "platform/DispatchTimer.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace velmor {

namespace detail_process_lib {

// How much of the child's own standard output and error one run passes to the trace.
constexpr std::size_t kDiagnosticBudget = 16 * 1024;

}  // namespace detail_process_lib

struct VelmorProcessLib::State : std::enable_shared_from_this<VelmorProcessLib::State> {
  State(VelmorProcessLib* o, VelmorProcessLibController* c, std::shared_ptr<platform::DispatchQueue> q,
        std::shared_ptr<platform::Clock> k, ProcessLibBuild b)
      : queue(std::move(q)),
        clock(k ? std::move(k) : platform::Clock::real()),
        build(b),
        owner(o),
        controller(c) {}

  const std::shared_ptr<platform::DispatchQueue> queue;
  const std::shared_ptr<platform::Clock> clock;
  const ProcessLibBuild build;

  mutable std::mutex mutex;
  // Held through every controller call; clearing the controller takes it too, so a controller cleared from
  // another thread is never called after that returns. Recursive: a call may clear it on the queue.
  std::recursive_mutex calling;
  std::condition_variable exited;
  // Cleared when the runner goes; blocks still queued then call nobody.
  VelmorProcessLib* owner;
  VelmorProcessLibController* controller;
  Trace trace;

  std::vector<std::string> arguments;
  std::optional<std::map<std::string, std::string>> environment;
  std::optional<std::string> workingDirectory;
  std::optional<std::string> user;
  std::string outPath;
  std::string errorPath;

  // The current run; blocks of an earlier run compare it and do nothing.
  std::uint64_t run = 0;
  // From start to the end of clean-up.
  bool inRun = false;
  // The operation-is-running flag as callers see and may set it; the run itself follows inRun.
  bool processingStage = false;
  bool shouldCallFinish = true;
  // The child's end has been handled and the clean-up is due.
  bool taskDidTerminate = false;
  bool childRunning = false;
  // A stop came before the child's pid was known: kill it as soon as it is.
  bool stopRequested = false;
  // The pid of this run's child once launched, kept until clean-up; never signalled after its exit.
  pid_t launchedPid = 0;
  int status = 0;
  uid_t fileOwner = 0;
  std::string executable;
  std::optional<std::string> launchError;
  std::size_t diagnosticBudget = 0;
  std::shared_ptr<platform::Process> task;
  // Touched only by the queue's blocks of the current run (polls and clean-up) and by a start, which
  // comes only when no run is in progress.
  std::unique_ptr<FileTailer> outTailer;
  std::unique_ptr<FileTailer> errorTailer;
  // What the error file held (read before the file is deleted), kept from a run's start to the next start.
  std::string errorFileText;
  std::unique_ptr<platform::DispatchTimer> pollTimer;
  double sizeForSession = 0;
  double sizeTillPrevSession = 0;
  double incrementalSkipSize = 0;
  double incrementalSkipSizeTillPrevSession = 0;

  void traceLine(std::string_view line) const {
    Trace copy;
    {
      std::lock_guard lock(mutex);
      copy = trace;
    }
    if (copy) copy(line);
  }

  // Runs f(controller, runner) when both are still there.
  template <typename F>
  void callController(F&& f) {
    std::lock_guard call(calling);
    VelmorProcessLibController* c;
    VelmorProcessLib* o;
    {
      std::lock_guard lock(mutex);
      c = controller;
      o = owner;
    }
    if (c != nullptr && o != nullptr) f(*c, *o);
  }

  void deliverProgress(std::string_view lines) {
    callController([&](VelmorProcessLibController& c, VelmorProcessLib& o) { c.updateProgress(lines, o); });
  }
  // Text read from the error file: kept (up to the limit) for the end of the run, then handed on.
  void deliverFileError(std::string_view text) {
    {
      std::lock_guard lock(mutex);
      const std::size_t room = VelmorProcessLib::kErrorFileTextLimit - std::min(errorFileText.size(),
                                                                                 VelmorProcessLib::kErrorFileTextLimit);
      errorFileText.append(text.substr(0, room));
    }
    deliverError(text);
  }
  void deliverError(std::string_view text) {
    callController([&](VelmorProcessLibController& c, VelmorProcessLib& o) { c.getError(text, o); });
  }

  void diagnostic(std::uint64_t gen, std::string_view stream, std::string_view chunk) {
    std::size_t take;
    {
      std::lock_guard lock(mutex);
      if (gen != run) return;
      take = std::min(chunk.size(), diagnosticBudget);
      diagnosticBudget -= take;
    }
    if (take == 0) return;
    std::string line(stream);
    line.append(": ").append(chunk.substr(0, take));
    traceLine(line);
  }

  void childEnded(std::uint64_t gen, const platform::ProcessResult& result) {
    {
      std::lock_guard lock(mutex);
      if (gen != run) return;
      childRunning = false;
      if (result.startError) {
        status = -1;
        launchError = "Unable to start " + executable + ": " + result.startError.message();
      } else {
        status = result.terminationSignal != 0 ? result.terminationSignal : result.exitStatus;
        if (launchedPid == 0) launchedPid = result.processId;
      }
      // Posted under the lock that waitUntilExit() reads the flag under: whoever sees the child ended and
      // then drains the queue finds its end handled.
      queue->async([self = shared_from_this(), gen] { self->handleExit(gen); });
    }
    exited.notify_all();
  }

  void poll(std::uint64_t gen) {
    FileTailer* err;
    FileTailer* out;
    {
      std::lock_guard lock(mutex);
      if (gen != run || taskDidTerminate || !inRun) return;
      err = errorTailer.get();
      out = outTailer.get();
    }
    err->read([this](std::string_view text) { deliverFileError(text); });
    out->read([this](std::string_view lines) { deliverProgress(lines); });
  }

  void handleExit(std::uint64_t gen) {
    std::unique_ptr<platform::DispatchTimer> timer;
    {
      std::lock_guard lock(mutex);
      if (gen != run || taskDidTerminate || !inRun) return;
      taskDidTerminate = true;
      timer = std::move(pollTimer);
    }
    if (timer) timer->cancel();
    // The child has exited, so its files hold all it wrote.
    cleanup(gen);
  }

  void cleanup(std::uint64_t gen) {
    FileTailer* err;
    FileTailer* out;
    std::optional<std::string> failure;
    {
      std::lock_guard lock(mutex);
      if (gen != run || !taskDidTerminate || !inRun) return;
      err = errorTailer.get();
      out = outTailer.get();
      failure = launchError;
    }
    err->read([this](std::string_view text) { deliverFileError(text); });
    out->read([this](std::string_view lines) { deliverProgress(lines); });
    if (const std::string rest = err->takeRemainder(); !rest.empty()) deliverFileError(rest);
    // The child is gone, so a last line without its line feed is as complete as it will get.
    if (const std::string rest = out->takeRemainder(); !rest.empty()) deliverProgress(rest + "\n");
    if (failure) {
      traceLine(*failure);
      deliverError(*failure);
    }

    std::shared_ptr<platform::Process> child;
    std::string outFile, errorFile;
    uid_t filesOwner;
    bool finish;
    {
      std::lock_guard lock(mutex);
      outTailer.reset();
      errorTailer.reset();
      inRun = false;
      processingStage = false;
      arguments.clear();
      child = std::move(task);
      launchedPid = 0;
      taskDidTerminate = false;
      launchError.reset();
      outFile = outPath;
      errorFile = errorPath;
      filesOwner = fileOwner;
      finish = shouldCallFinish && controller != nullptr;
    }
    child.reset();
    for (const std::string& path : {outFile, errorFile}) {
      if (path.empty()) continue;
      const int error = FileTailer::removeOwnedFile(path, filesOwner);
      if (error != 0 && error != ENOENT) traceLine("Not deleting " + path + ": " + std::strerror(error));
    }
    // In a block of its own, as every controller call after the run's texts.
    if (finish) {
      queue->async([self = shared_from_this()] {
        self->callController(
            [&](VelmorProcessLibController& c, VelmorProcessLib& o) { c.processFinishedOfEngine(o); });
      });
    }
  }
};

VelmorProcessLib::VelmorProcessLib(VelmorProcessLibController* controller,
                                   std::shared_ptr<platform::DispatchQueue> queue,
                                   std::shared_ptr<platform::Clock> clock, ProcessLibBuild build)
    : state_(std::make_shared<State>(this, controller, std::move(queue), std::move(clock), build)) {}

VelmorProcessLib::~VelmorProcessLib() {
  std::unique_ptr<platform::DispatchTimer> timer;
  {
    std::lock_guard call(state_->calling);
    std::lock_guard lock(state_->mutex);
    state_->owner = nullptr;
    state_->controller = nullptr;
    if (state_->childRunning && state_->task && !state_->task->sendSignal(SIGKILL))
      state_->stopRequested = true;
    timer = std::move(state_->pollTimer);
  }
  // The run still ends by itself (its files are deleted); it only has nobody left to tell.
  if (timer) timer->cancel();
}

void VelmorProcessLib::setController(VelmorProcessLibController* controller) {
  std::lock_guard call(state_->calling);
  std::lock_guard lock(state_->mutex);
  state_->controller = controller;
}

void VelmorProcessLib::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(state_->mutex);
  state_->arguments = std::move(arguments);
}

void VelmorProcessLib::setEnvironment(std::optional<std::map<std::string, std::string>> environment) {
  std::lock_guard lock(state_->mutex);
  state_->environment = std::move(environment);
}

void VelmorProcessLib::setWorkingDirectory(std::optional<std::string> folder) {
  std::lock_guard lock(state_->mutex);
  state_->workingDirectory = std::move(folder);
}

void VelmorProcessLib::setUser(std::optional<std::string> userName) {
  std::lock_guard lock(state_->mutex);
  state_->user = std::move(userName);
}

void VelmorProcessLib::setFinishCall(bool shouldCallFinish) {
  std::lock_guard lock(state_->mutex);
  state_->shouldCallFinish = shouldCallFinish;
}

void VelmorProcessLib::setOutDataText(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  state_->outPath = std::string(path);
}

void VelmorProcessLib::setErrorDataText(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  state_->errorPath = std::string(path);
}

void VelmorProcessLib::setTrace(Trace trace) {
  std::lock_guard lock(state_->mutex);
  state_->trace = std::move(trace);
}

void VelmorProcessLib::startProcess() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.inRun) {
    lock.unlock();
    s.traceLine("A run is in progress; the start is ignored");
    return;
  }
  s.inRun = true;
  s.processingStage = true;
  s.shouldCallFinish = true;
  s.taskDidTerminate = false;
  s.stopRequested = false;
  s.launchedPid = 0;
  s.status = 0;
  s.launchError.reset();
  s.errorFileText.clear();
  s.sizeForSession = 0;
  s.diagnosticBudget = detail_process_lib::kDiagnosticBudget;
  const std::uint64_t gen = ++s.run;

  // The child writes its files as its user; only that user's files are read and deleted.
  s.fileOwner = ::geteuid();
  if (s.user) {
    if (const auto ids = platform::Paths::idsForUser(*s.user)) s.fileOwner = ids->first;
  }
  const std::weak_ptr<State> weak = state_;
  const auto tailerTrace = [weak](std::string_view line) {
    if (const auto self = weak.lock()) self->traceLine(line);
  };
  s.outTailer = std::make_unique<FileTailer>(s.outPath, s.fileOwner, FileTailer::Mode::lines, tailerTrace);
  s.errorTailer = std::make_unique<FileTailer>(s.errorPath, s.fileOwner, FileTailer::Mode::text, tailerTrace);

  s.pollTimer = std::make_unique<platform::DispatchTimer>(s.queue, s.clock);
  s.pollTimer->setEventHandler([weak, gen] {
    if (const auto self = weak.lock()) self->poll(gen);
  });
  s.pollTimer->setTimer(kPollInterval, kPollInterval);
  s.pollTimer->resume();

  if (s.arguments.empty()) {
    s.status = -1;
    s.launchError = "Unable to start the process: no executable was given";
    lock.unlock();
    s.queue->async([self = state_, gen] { self->handleExit(gen); });
    return;
  }
  s.executable = s.arguments.front();
  auto child = std::make_shared<platform::Process>(
      s.arguments.front(), std::vector<std::string>(s.arguments.begin() + 1, s.arguments.end()));
  if (s.environment) {
    child->setEnvironment(*s.environment);
  } else {
    child->setInheritEnvironment(true);
  }
  if (s.workingDirectory) child->setWorkingDirectory(*s.workingDirectory);
  if (s.user) child->setUser(*s.user);
  s.task = child;
  s.childRunning = true;
  lock.unlock();

  const bool started = child->start(
      [weak, gen](std::string_view chunk) {
        if (const auto self = weak.lock()) self->diagnostic(gen, "standard output", chunk);
      },
      [weak, gen](std::string_view chunk) {
        if (const auto self = weak.lock()) self->diagnostic(gen, "standard error", chunk);
      },
      [weak, gen](const platform::ProcessResult& result) {
        if (const auto self = weak.lock()) self->childEnded(gen, result);
      });

  lock.lock();
  if (started && s.run == gen && s.childRunning) {
    const pid_t pid = child->pid();
    if (s.launchedPid == 0) s.launchedPid = pid;
    if (s.stopRequested) child->sendSignal(SIGKILL);
  }
}

bool VelmorProcessLib::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->childRunning || state_->processingStage;
}

bool VelmorProcessLib::IsOperationIsRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->processingStage;
}

void VelmorProcessLib::SetIsOperationIsRunning(bool running) {
  std::lock_guard lock(state_->mutex);
  state_->processingStage = running;
}

void VelmorProcessLib::stopProcess() { stop(true); }
void VelmorProcessLib::stopProcessForDedup() { stop(false); }

void VelmorProcessLib::stop(bool mayAskCleanUp) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.childRunning) {
      // sendSignal reaches only this run's own child, and only until it has been reaped.
      if (!s.task || !s.task->sendSignal(SIGKILL)) s.stopRequested = true;
      return;
    }
    // The child has exited: its run ends by itself.
    if (s.launchedPid != 0) return;
    if (!mayAskCleanUp || s.build != ProcessLibBuild::daemon) return;
  }
  s.queue->async([self = state_] {
    self->callController([](VelmorProcessLibController& c, VelmorProcessLib&) { c.cleanUpSection(); });
  });
}

void VelmorProcessLib::waitUntilExit() {
  std::unique_lock lock(state_->mutex);
  state_->exited.wait(lock, [this] { return !state_->childRunning; });
}

int VelmorProcessLib::terminationStatus() const {
  std::lock_guard lock(state_->mutex);
  return state_->childRunning ? 0 : state_->status;
}

pid_t VelmorProcessLib::processId() const {
  std::lock_guard lock(state_->mutex);
  return state_->childRunning ? state_->launchedPid : 0;
}

std::string VelmorProcessLib::errorFileText() const {
  std::lock_guard lock(state_->mutex);
  return state_->errorFileText;
}

double VelmorProcessLib::cumulativeSizeForSession() const {
  std::lock_guard lock(state_->mutex);
  return state_->sizeForSession;
}
void VelmorProcessLib::setCumulativeSizeForSession(double bytes) {
  std::lock_guard lock(state_->mutex);
  state_->sizeForSession = bytes;
}
double VelmorProcessLib::cumulativeSizeTillPrevSession() const {
  std::lock_guard lock(state_->mutex);
  return state_->sizeTillPrevSession;
}
void VelmorProcessLib::setCumulativeSizeTillPrevSession(double bytes) {
  std::lock_guard lock(state_->mutex);
  state_->sizeTillPrevSession = bytes;
}
double VelmorProcessLib::cumalativeIncrimaentalSkipSize() const {
  std::lock_guard lock(state_->mutex);
  return state_->incrementalSkipSize;
}
void VelmorProcessLib::setCumalativeIncrimaentalSkipSize(double bytes) {
  std::lock_guard lock(state_->mutex);
  state_->incrementalSkipSize = bytes;
}
double VelmorProcessLib::cumulativeIncrimaentalSkipSizeTillPrevSession() const {
  std::lock_guard lock(state_->mutex);
  return state_->incrementalSkipSizeTillPrevSession;
}
void VelmorProcessLib::SetCumulativeIncrimaentalSkipSizeTillPrevSession(double bytes) {
  std::lock_guard lock(state_->mutex);
  state_->incrementalSkipSizeTillPrevSession = bytes;
}

}  // namespace velmor
