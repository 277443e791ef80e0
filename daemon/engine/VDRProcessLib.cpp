/*
 * Drives one child process per startProcess() call and turns its raw bytes into text for the
 * controller. getData() decodes the bytes and cuts output at line ends, cleanup() flushes the
 * rest, records the status and drops the child, and deliver() posts each text to the queue. State
 * that changes sits under mutex_, which is not held during controller calls, so a controller may
 * call back into the runner. Each run has a number, by which late callbacks of an earlier run are
 * recognised and dropped. Environment, folder and user stay set between runs; the arguments do
 * not.
 */
#include "daemon/engine/VDRProcessLib.h"

#include <csignal>

#include "common/foundation/TextDecoding.h"

namespace velmor::daemon {

std::shared_ptr<VDRProcessLib> VDRProcessLib::initWithController(
    std::weak_ptr<VDRProcessLibController> controller, std::shared_ptr<platform::DispatchQueue> queue) {
  // The constructor is private, so std::make_shared cannot reach it; a shared_ptr owner is still
  // required, because weak_from_this() yields nothing without one.
  return std::shared_ptr<VDRProcessLib>(new VDRProcessLib(std::move(controller), std::move(queue)));
}

// A queue passed in has to run its blocks one after another, as the order of the texts and the
// finish call rests on it.
VDRProcessLib::VDRProcessLib(std::weak_ptr<VDRProcessLibController> controller,
                             std::shared_ptr<platform::DispatchQueue> queue)
    : controller_(std::move(controller)),
      queue_(queue ? std::move(queue) : platform::DispatchQueue::serial("VDRProcessLib")) {}

VDRProcessLib::~VDRProcessLib() {
  std::shared_ptr<platform::Process> task;
  {
    // The handle is taken out under the lock but waited for without it. By now weak.lock() fails
    // in the callbacks, so the killed child's last output goes nowhere.
    std::lock_guard lock(mutex_);
    task = std::move(task_);
  }
  if (task) {
    task->sendSignal(SIGKILL);
    task->waitUntilExit();
  }
}

void VDRProcessLib::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(mutex_);
  arguments_ = std::move(arguments);
}

void VDRProcessLib::setEnvironment(std::optional<std::map<std::string, std::string>> environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}

void VDRProcessLib::setWorkingDirectory(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  workingDirectory_ = std::move(folder);
}

void VDRProcessLib::setUser(std::optional<std::string> userName) {
  std::lock_guard lock(mutex_);
  user_ = std::move(userName);
}

// startProcess() sets this back to true, so a false lasts only when given after the start and
// before cleanup() reads it.
void VDRProcessLib::setFinishCall(bool call) {
  std::lock_guard lock(mutex_);
  shouldCallFinish_ = call;
}

void VDRProcessLib::startProcess() {
  std::shared_ptr<platform::Process> task;
  std::uint64_t run = 0;
  {
    std::lock_guard lock(mutex_);
    mIsProcessingStage_ = true;
    shouldCallFinish_ = true;
    // Only the session's own size starts again at zero; the "till previous session" values and the
    // skip sizes carry over from run to run.
    cumulativeSizeForSession_ = 0;
    lastRunStatus_ = 0;
    streamSting_.clear();
    pendingOut_.clear();
    pendingError_.clear();
    const std::string program = arguments_.empty() ? std::string() : arguments_.front();
    std::vector<std::string> rest;
    if (arguments_.size() > 1) rest.assign(arguments_.begin() + 1, arguments_.end());
    task = std::make_shared<platform::Process>(program, std::move(rest));
    if (environment_) {
      task->setInheritEnvironment(false);
      task->setEnvironment(*environment_);
    } else {
      task->setInheritEnvironment(true);
    }
    if (workingDirectory_) task->setWorkingDirectory(*workingDirectory_);
    if (user_) task->setUser(*user_);
    task_ = task;
    run = ++run_;
  }
  const std::weak_ptr<VDRProcessLib> weak = weak_from_this();
  // Started without the lock: a start that fails may call cleanup() at once, and cleanup() takes
  // mutex_ itself.
  task->start(
      [weak, run](std::string_view chunk) {
        if (const auto self = weak.lock()) self->getData(true, chunk, run);
      },
      [weak, run](std::string_view chunk) {
        if (const auto self = weak.lock()) self->getData(false, chunk, run);
      },
      // Comes after both streams have ended and the child has exited, or at once when it could not start.
      [weak, run](const platform::ProcessResult& result) {
        if (const auto self = weak.lock()) self->cleanup(result, run);
      });
}

// Error text goes on as soon as it is decoded, output only up to its last line end. With "ab" held
// back and a chunk "c\nde", the controller gets "abc\n" and "de" waits for the next chunk or for
// cleanup().
void VDRProcessLib::getData(bool output, std::string_view chunk, std::uint64_t run) {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (run != run_ || chunk.empty()) return;
    if (!output) {
      text = TextDecoding::decodeStreamChunk(pendingError_, chunk);
    } else {
      streamSting_ += TextDecoding::decodeStreamChunk(pendingOut_, chunk);
      const std::size_t lastBreak = streamSting_.rfind('\n');
      if (lastBreak == std::string::npos) return;
      text = streamSting_.substr(0, lastBreak + 1);
      streamSting_.erase(0, lastBreak + 1);
    }
  }
  if (!text.empty()) deliver(output, std::move(text));
}

void VDRProcessLib::cleanup(const platform::ProcessResult& result, std::uint64_t run) {
  std::string rest;
  std::string error;
  bool finish = false;
  {
    std::lock_guard lock(mutex_);
    if (run != run_) return;
    // The text after the last line end is a line too.
    rest = std::move(streamSting_);
    streamSting_.clear();
    // No further chunk can complete the bytes still pending, so they are decoded as they are
    // instead of being held back.
    rest += TextDecoding::decodeUtf8OrEightBit(pendingOut_);
    pendingOut_.clear();
    error = TextDecoding::decodeUtf8OrEightBit(pendingError_);
    pendingError_.clear();
    if (result.startError) {
      const std::string program = arguments_.empty() ? std::string("(no program)") : arguments_.front();
      error += "could not start " + program + ": " + result.startError.message() + "\n";
    }
    // A child ended by SIGKILL (9) gives 128 + 9 = 137; a start error comes first, since no exit
    // status exists then.
    lastRunStatus_ = result.startError          ? -1
                     : result.terminationSignal ? 128 + result.terminationSignal
                                                : result.exitStatus;
    finish = shouldCallFinish_;
    mIsProcessingStage_ = false;
    arguments_.clear();
    task_.reset();
  }
  if (!rest.empty()) deliver(true, std::move(rest));
  if (!error.empty()) deliver(false, std::move(error));
  if (!finish) return;
  // On the queue after the last text, so the controller has everything when it hears of the end.
  queue_->async([weak = weak_from_this(), controller = controller_] {
    const auto self = weak.lock();
    const auto target = controller.lock();
    if (self && target) target->processFinishedOfEngine(*self);
  });
}

void VDRProcessLib::deliver(bool progress, std::string text) {
  const std::weak_ptr<VDRProcessLib> weak = weak_from_this();
  queue_->async([weak, controller = controller_, progress, text = std::move(text)] {
    const auto self = weak.lock();
    const auto target = controller.lock();
    if (!self || !target) return;
    if (progress) {
      target->updateProgress(text, *self);
    } else {
      target->getError(text, *self);
    }
  });
}

bool VDRProcessLib::isRunning() const {
  std::lock_guard lock(mutex_);
  // False between the creation of the handle and the child's start, whereas IsOperationIsRunning()
  // is already true then and stays so until cleanup().
  return task_ && task_->pid() > 0;
}

bool VDRProcessLib::IsOperationIsRunning() const {
  std::lock_guard lock(mutex_);
  return mIsProcessingStage_;
}

void VDRProcessLib::SetIsOperationIsRunning(bool running) {
  std::lock_guard lock(mutex_);
  mIsProcessingStage_ = running;
}

void VDRProcessLib::stopProcess() {
  std::lock_guard lock(mutex_);
  // Its own child only: the signal goes through the handle, never to a bare process id.
  if (task_) task_->sendSignal(SIGKILL);
}

void VDRProcessLib::waitUntilExit() {
  std::shared_ptr<platform::Process> task;
  {
    std::lock_guard lock(mutex_);
    // Waiting on a copy leaves mutex_ free; held during the wait, it would block getData() and
    // cleanup().
    task = task_;
  }
  if (task) task->waitUntilExit();
}

int VDRProcessLib::terminationStatus() const {
  // A child is held only while it runs: the end of the run drops it.
  return 0;
}

int VDRProcessLib::lastRunStatus() const {
  std::lock_guard lock(mutex_);
  return lastRunStatus_;
}

double VDRProcessLib::cumulativeSizeForSession() const {
  std::lock_guard lock(mutex_);
  return cumulativeSizeForSession_;
}
void VDRProcessLib::setCumulativeSizeForSession(double size) {
  std::lock_guard lock(mutex_);
  cumulativeSizeForSession_ = size;
}
double VDRProcessLib::cumulativeSizeTillPrevSession() const {
  std::lock_guard lock(mutex_);
  return cumulativeSizeTillPrevSession_;
}
void VDRProcessLib::setCumulativeSizeTillPrevSession(double size) {
  std::lock_guard lock(mutex_);
  cumulativeSizeTillPrevSession_ = size;
}
double VDRProcessLib::cumalativeIncrimaentalSkipSize() const {
  std::lock_guard lock(mutex_);
  return cumalativeIncrimaentalSkipSize_;
}
void VDRProcessLib::setCumalativeIncrimaentalSkipSize(double size) {
  std::lock_guard lock(mutex_);
  cumalativeIncrimaentalSkipSize_ = size;
}
double VDRProcessLib::cumulativeIncrimaentalSkipSizeTillPrevSession() const {
  std::lock_guard lock(mutex_);
  return cumulativeIncrimaentalSkipSizeTillPrevSession_;
}
void VDRProcessLib::SetCumulativeIncrimaentalSkipSizeTillPrevSession(double size) {
  std::lock_guard lock(mutex_);
  cumulativeIncrimaentalSkipSizeTillPrevSession_ = size;
}

}  // namespace velmor::daemon
