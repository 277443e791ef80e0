#include "common/foundation/VDCommandExcecuter.h"

#include <csignal>

namespace velmor {

VDCommandExcecuter::~VDCommandExcecuter() {
  std::unique_lock lock(mutex_);
  if (process_ && running_) {
    process_->sendSignal(SIGKILL);
    auto* process = process_.get();
    lock.unlock();
    process->waitUntilExit();
  }
}

std::unique_ptr<platform::Process> VDCommandExcecuter::makeProcess() const {
  auto process = std::make_unique<platform::Process>(program_, arguments_);
  std::map<std::string, std::string> environment = environment_;
  if (!password_.empty()) environment["RSYNC_PASSWORD"] = password_;
  process->setInheritEnvironment(true);
  process->setEnvironment(std::move(environment));
  if (user_) process->setUser(*user_);
  return process;
}

bool VDCommandExcecuter::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

pid_t VDCommandExcecuter::processIdentifier() const {
  std::lock_guard lock(mutex_);
  return process_ && running_ ? process_->pid() : 0;
}

std::optional<std::string> VDCommandExcecuter::excecute(std::optional<std::string>& error, pid_t& processID) {
  error.reset();
  processID = 0;
  platform::Process* process = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      error = "a run of this command is still going";
      return std::nullopt;
    }
    process_ = makeProcess();
    process = process_.get();
    running_ = true;
  }
  platform::ProcessResult result;
  process->start({}, {}, [&result](const platform::ProcessResult& r) { result = r; });
  process->waitUntilExit();
  // A quick child may be gone before pid() is asked, so the id comes from the result.
  processID = result.processId;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    lastResult_ = result;
  }
  if (result.startError) {
    error = "could not start " + program_ + ": " + result.startError.message();
    return std::nullopt;
  }
  if (!result.error.empty()) error = result.error;
  return result.output;
}

bool VDCommandExcecuter::launch() {
  platform::Process* process = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    process_ = makeProcess();
    process = process_.get();
    running_ = true;
  }
  const std::weak_ptr<VDCommandDelegate> delegate = delegate_;
  return process->start(
      [delegate](std::string_view chunk) {
        if (auto target = delegate.lock()) target->getOutput(chunk);
      },
      [delegate](std::string_view chunk) {
        if (auto target = delegate.lock()) target->getError(chunk);
      },
      [this, delegate](const platform::ProcessResult& result) {
        {
          std::lock_guard lock(mutex_);
          running_ = false;
          lastResult_ = result;
        }
        if (auto target = delegate.lock()) target->onTaskCompletion();
      });
}

void VDCommandExcecuter::waitUntilExit() {
  platform::Process* process = nullptr;
  {
    std::lock_guard lock(mutex_);
    process = process_.get();
  }
  if (process != nullptr) process->waitUntilExit();
}

bool VDCommandExcecuter::terminate() {
  std::lock_guard lock(mutex_);
  return process_ && running_ && process_->sendSignal(SIGKILL);
}

platform::ProcessResult VDCommandExcecuter::lastResult() const {
  std::lock_guard lock(mutex_);
  return lastResult_;
}

}  // namespace velmor
