#include "common/foundation/VDCommandExcecuter.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include "common/foundation/TextDecoding.h"
#include "platform/SecureFile.h"

namespace velmor {

// Lets a finish call that comes after the executer went find nothing to call. Recursive: a delegate may
// destroy the executer inside its own call.
struct VDCommandExcecuter::Life {
  std::recursive_mutex mutex;
  VDCommandExcecuter* owner = nullptr;
  // A read of the listing folder is queued and has not begun: it will take every chunk written until then.
  std::atomic<bool> readPending{false};
};

namespace command_detail {

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// "yyyy-MM-dd HH-mm-ss-SSS" in local time.
std::string chunkTime(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char withMillis[48];
  std::snprintf(withMillis, sizeof withMillis, "%s-%03lld", text, static_cast<long long>(millis));
  return withMillis;
}

}  // namespace command_detail

std::string VDCommandExcecuter::chunkFileName(std::chrono::system_clock::time_point now, std::uint64_t counter) {
  return command_detail::chunkTime(now) + "-" + std::to_string(counter);
}

VDCommandExcecuter::~VDCommandExcecuter() {
  if (life_) {
    std::lock_guard guard(life_->mutex);
    life_->owner = nullptr;
  }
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

std::optional<std::string> VDCommandExcecuter::excecuteForDelete(std::optional<std::string>& error,
                                                                 pid_t& processID) {
  return excecute(error, processID);
}

// --- The chunk-file mode ---

void VDCommandExcecuter::setListingPath(std::optional<std::string> folder) {
  if (!folder) return;
  std::lock_guard lock(mutex_);
  listingFolderPath_ = std::move(*folder);
}

void VDCommandExcecuter::setClock(std::shared_ptr<platform::Clock> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void VDCommandExcecuter::setCallbackQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard lock(mutex_);
  callbackQueue_ = std::move(queue);
}

std::string VDCommandExcecuter::outStr() const {
  std::lock_guard lock(mutex_);
  return outStr_;
}

std::string VDCommandExcecuter::errorStr() const {
  std::lock_guard lock(mutex_);
  return errorStr_;
}

bool VDCommandExcecuter::performAsynchronousExecutionFor(std::int32_t kind,
                                                         std::optional<std::string> folder) {
  platform::Process* process = nullptr;
  std::uint64_t run = 0;
  {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    if (folder) listingFolderPath_ = std::move(*folder);
    if (!life_) {
      life_ = std::make_shared<Life>();
      life_->owner = this;
    }
    if (!clock_) clock_ = platform::Clock::real();
    if (!callbackQueue_) callbackQueue_ = platform::DispatchQueue::serial("VDCommandExcecuter");
    executerType_ = kind;
    run = ++run_;
    stopped_ = false;
    outStr_.clear();
    outCharacters_ = 0;
    errorStr_.clear();
    pendingOut_.clear();
    pendingError_.clear();
    outputCount_ = 0;
    spillFailure_.clear();
    boundFailure_.clear();
    process_ = makeProcess();
    process = process_.get();
    running_ = true;
  }
  process->start(
      [this, run](std::string_view chunk) {
        bool pause = false;
        {
          std::lock_guard lock(mutex_);
          if (stopped_ || run != run_ || chunk.empty()) return;
          appendOutputLocked(chunk);
          pause = ++outputCount_ % 100 == 0;
        }
        // A fast child must not keep the processor to the reading thread: it gives way to the others
        // regularly. The reading thread is the run's own, so a timed sleep would only leave the output
        // waiting in the pipe.
        if (pause) std::this_thread::yield();
      },
      [this, run](std::string_view chunk) {
        bool pause = false;
        {
          std::lock_guard lock(mutex_);
          if (stopped_ || run != run_ || chunk.empty() || errorStr_.size() >= kMaxErrorBytes) return;
          errorStr_ += TextDecoding::decodeStreamChunk(pendingError_, chunk);
          pause = ++outputCount_ % 200 == 0;
        }
        if (pause) std::this_thread::yield();
      },
      // Comes once both streams have ended and the child has exited, or at once when it could not start.
      [this, run](const platform::ProcessResult& result) { finishRun(result, run); });
  return true;
}

void VDCommandExcecuter::appendOutputLocked(std::string_view chunk) {
  if (!boundFailure_.empty()) return;
  const std::string text = TextDecoding::decodeStreamChunk(pendingOut_, chunk);
  outStr_ += text;
  outCharacters_ += command_detail::characters(text);
  if ((executerType_ == kListingKind || executerType_ == kSearchKind) && outCharacters_ >= kSpillCharacters)
    spillLocked();
  if (outCharacters_ > kMaxHeldCharacters) stopAtBoundLocked();
}

void VDCommandExcecuter::stopAtBoundLocked() {
  // The caller gets no part of a listing: what was held is dropped with the rest, and the run fails.
  const bool spills = executerType_ == kListingKind || executerType_ == kSearchKind;
  const char* why = !spills ? "" : spillFailure_.empty() ? " in one line" : " that could not be written";
  boundFailure_ = "The run of " + program_ + " was stopped: more than " + std::to_string(kMaxHeldCharacters) +
                  " characters of its output were held" + why;
  std::string().swap(outStr_);
  outCharacters_ = 0;
  pendingOut_.clear();
  if (process_) process_->sendSignal(SIGKILL);
}

void VDCommandExcecuter::spillLocked() {
  const std::size_t lastBreak = outStr_.rfind('\n');
  // Nothing complete to write yet.
  if (lastBreak == std::string::npos) return;
  std::string keep = outStr_.substr(lastBreak + 1);
  // A complete element line is kept whole for the next file.
  if (keep.size() >= 2 && keep.compare(keep.size() - 2, 2, "/>") == 0) keep += '\n';
  const std::string_view body(outStr_.data(), lastBreak);
  // The counter keeps two files of one millisecond apart. A chunk is read and removed at once and a crash
  // makes it worthless, so it is not synced to the disk: the rename alone keeps readers from half a file.
  const std::string path = listingFolderPath_ + "/" + chunkFileName(clock_->systemNow(), ++spillCounter_);
  std::error_code error;
  std::filesystem::create_directories(listingFolderPath_, error);
  const auto written = listingFolderPath_.empty() ? platform::SecureFile::Status{ENOENT}
                                                  : platform::SecureFile::writeAtomically(
                                                        path, body, 0644, std::nullopt,
                                                        platform::SecureFile::Sync::unsynced);
  if (!written) {
    // The lines stay for the next try; the end of the run tells of the failure.
    spillFailure_ = "Unable to write the listing file " + path + ": " + written.message();
    return;
  }
  outStr_ = std::move(keep);
  outCharacters_ = command_detail::characters(outStr_);
  const std::shared_ptr<Life> life = life_;
  const std::weak_ptr<VDCommandDelegate> delegate = delegate_;
  // One queued read is enough: a reader that falls behind lists the folder once for all the chunks it finds,
  // not once for every chunk.
  if (life->readPending.exchange(true)) return;
  callbackQueue_->async([life, delegate] {
    // Cleared before the folder is read, so a chunk written from here on asks for a read of its own.
    life->readPending.store(false);
    std::lock_guard guard(life->mutex);
    if (life->owner == nullptr) return;
    if (const auto target = delegate.lock()) target->readOutPut(*life->owner);
  });
}

void VDCommandExcecuter::finishRun(const platform::ProcessResult& result, std::uint64_t run) {
  std::shared_ptr<Life> life;
  std::weak_ptr<VDCommandDelegate> delegate;
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    std::lock_guard lock(mutex_);
    if (run != run_) return;
    running_ = false;
    lastResult_ = result;
    if (stopped_) return;
    // Bytes of a character the child never finished are read through the 8-bit fallback.
    if (!pendingOut_.empty() && boundFailure_.empty()) {
      outStr_ += TextDecoding::decodeUtf8OrEightBit(pendingOut_);
      pendingOut_.clear();
    }
    if (!pendingError_.empty()) {
      errorStr_ += TextDecoding::decodeUtf8OrEightBit(pendingError_);
      pendingError_.clear();
    }
    if (result.startError) {
      if (!errorStr_.empty() && errorStr_.back() != '\n') errorStr_ += '\n';
      errorStr_ += "could not start " + program_ + ": " + result.startError.message();
    }
    for (const std::string* failure : {&spillFailure_, &boundFailure_}) {
      if (failure->empty()) continue;
      if (!errorStr_.empty() && errorStr_.back() != '\n') errorStr_ += '\n';
      errorStr_ += *failure;
    }
    life = life_;
    delegate = delegate_;
    queue = callbackQueue_;
  }
  // Behind every chunk read already queued, so the delegate has all the output when it hears of the end.
  queue->async([life, delegate] {
    std::lock_guard guard(life->mutex);
    if (life->owner == nullptr) return;
    if (const auto target = delegate.lock()) target->ztsTaskFinished(*life->owner);
  });
}

void VDCommandExcecuter::stopProcess() {
  std::lock_guard lock(mutex_);
  if (!process_ || !running_) return;
  stopped_ = true;
  process_->sendSignal(SIGTERM);
}

void VDCommandExcecuter::stopProcessForRestore() {
  std::lock_guard lock(mutex_);
  if (process_ && running_) process_->sendSignal(SIGTERM);
}

}  // namespace velmor
