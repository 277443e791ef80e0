#include "common/apphelpers/VDCommandExcecuter.h"

#include <stdlib.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>

#include "common/foundation/TextDecoding.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {

// Blocks queued for a runner that has gone find no owner and do nothing.
struct VDCommandExcecuter::Life {
  VDCommandExcecuter* owner = nullptr;
};

namespace {

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

bool spools(ExecuterType mode) { return mode == ExecuterType::deletion || mode == ExecuterType::search; }

}  // namespace

VDCommandExcecuter::VDCommandExcecuter() : queue_(platform::DispatchQueue::main()) {}

VDCommandExcecuter::~VDCommandExcecuter() {
  life_.reset();
  // The process object kills a child that still runs and waits for its thread.
  process_.reset();
  if (!runSpoolFolder_.empty()) platform::SecureFile::remove(runSpoolFolder_);
}

void VDCommandExcecuter::setListingPath(std::optional<std::string> folder) {
  if (folder) listingPath_ = std::move(*folder);
}

std::unique_ptr<platform::Process> VDCommandExcecuter::makeProcess() const {
  auto process = std::make_unique<platform::Process>(commandString_, commandArguments_);
  process->setInheritEnvironment(true);
  process->setEnvironment(environment_);
  return process;
}

bool VDCommandExcecuter::performAsynchronousExecutionFor(ExecuterType mode,
                                                         std::optional<std::string> spoolFolder) {
  if (running_.load()) {
    startError_ = "a run of this runner is still going";
    return false;
  }
  setListingPath(std::move(spoolFolder));
  if (!runSpoolFolder_.empty()) platform::SecureFile::remove(runSpoolFolder_);
  runSpoolFolder_.clear();
  executerType_ = mode;
  outStr_.clear();
  outCharacters_ = 0;
  errorStr_.clear();
  pendingOut_.clear();
  pendingError_.clear();
  startError_.clear();
  lastResult_ = platform::ProcessResult{};
  const std::uint64_t run = ++run_;
  life_ = std::make_shared<Life>();
  life_->owner = this;

  process_.reset();
  process_ = makeProcess();
  running_ = true;
  const std::weak_ptr<Life> life = life_;
  const std::shared_ptr<platform::DispatchQueue> queue = queue_;
  auto deliver = [life, queue, run](bool isOutput) {
    return [life, queue, run, isOutput](std::string_view chunk) {
      if (chunk.empty()) return;
      queue->async([life, run, isOutput, bytes = std::string(chunk)]() mutable {
        const auto alive = life.lock();
        if (alive && alive->owner->run_ == run) alive->owner->receive(isOutput, std::move(bytes));
      });
    };
  };
  auto failedStart = std::make_shared<std::error_code>();
  const bool started = process_->start(
      deliver(true), deliver(false),
      // Comes after the last chunk of both streams, on the same thread, so it queues behind them.
      [life, queue, run, failedStart](const platform::ProcessResult& result) {
        if (result.startError) {
          *failedStart = result.startError;
          return;
        }
        queue->async([life, run, result] {
          const auto alive = life.lock();
          if (alive && alive->owner->run_ == run) alive->owner->finish(result);
        });
      });
  if (!started) {
    running_ = false;
    lastResult_.startError = *failedStart;
    startError_ = "could not start " + commandString_ + ": " + failedStart->message();
    life_.reset();
    return false;
  }
  processId_ = process_->pid();
  return true;
}

void VDCommandExcecuter::receive(bool isOutput, std::string bytes) {
  if (!isOutput) {
    errorStr_ += TextDecoding::decodeStreamLines(pendingError_, bytes);
    return;
  }
  const std::string text = TextDecoding::decodeStreamLines(pendingOut_, bytes);
  outStr_ += text;
  outCharacters_ += characterCount(text);
  if (spools(executerType_) && outCharacters_ > kSpoolAfterCharacters) spool();
}

void VDCommandExcecuter::spool() {
  const std::size_t lastBreak = outStr_.rfind('\n');
  // No complete line to move yet.
  if (lastBreak == std::string::npos) return;
  if (runSpoolFolder_.empty()) {
    // Without a spool folder the lines stay in memory.
    if (listingPath_.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(listingPath_, error);
    std::string pattern = platform::Paths::join(listingPath_, std::string(kSpoolFolderPrefix) + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return;
    runSpoolFolder_ = pattern;
  }
  std::string keep = outStr_.substr(lastBreak + 1);
  // The last piece is a complete element: the next chunk starts a line of its own.
  if (keep.size() >= 2 && keep.compare(keep.size() - 2, 2, "/>") == 0) keep += '\n';
  const std::string path = platform::Paths::join(
      runSpoolFolder_,
      velmor::VDCommandExcecuter::chunkFileName(std::chrono::system_clock::now(), ++spoolCounter_));
  platform::SecureFile::writeAtomically(path, std::string_view(outStr_).substr(0, lastBreak), 0600,
                                        std::nullopt, platform::SecureFile::Sync::unsynced);
  outStr_ = std::move(keep);
  outCharacters_ = characterCount(outStr_);
  // The delegate may drop this runner inside its call; nothing here touches it afterwards.
  if (const auto delegate = delegate_.lock()) delegate->readOutPut(*this);
}

void VDCommandExcecuter::finish(platform::ProcessResult result) {
  // Bytes of a character or line the child never finished.
  if (!pendingOut_.empty()) outStr_ += TextDecoding::decodeUtf8OrEightBit(pendingOut_);
  if (!pendingError_.empty()) errorStr_ += TextDecoding::decodeUtf8OrEightBit(pendingError_);
  pendingOut_.clear();
  pendingError_.clear();
  result.output.clear();
  result.error.clear();
  lastResult_ = std::move(result);
  running_ = false;
  processId_ = 0;
  const std::uint64_t run = run_;
  const std::weak_ptr<Life> life = life_;
  if (const auto delegate = delegate_.lock()) delegate->ztsTaskFinished(*this);
  // The delegate may have dropped this runner, or started the next run, inside its call.
  const auto alive = life.lock();
  if (!alive || run_ != run) return;
  if (!runSpoolFolder_.empty()) platform::SecureFile::remove(runSpoolFolder_);
  runSpoolFolder_.clear();
}

std::optional<std::string> VDCommandExcecuter::excecute(std::optional<std::string>& error, pid_t& processID) {
  if (showProgress_) return excecuteShowingProgress(error, processID);
  velmor::VDCommandExcecuter runner;
  runner.setCommandString(commandString_);
  runner.setCommandArguments(commandArguments_);
  runner.setEnvironment(environment_);
  running_ = true;
  auto output = runner.excecute(error, processID);
  running_ = false;
  lastResult_ = runner.lastResult();
  if (!output && error) startError_ = *error;
  return output;
}

std::optional<std::string> VDCommandExcecuter::excecuteShowingProgress(std::optional<std::string>& error,
                                                                      pid_t& processID) {
  error.reset();
  processID = 0;
  // The process's thread reads both pipes at once and only queues the output here, so neither a slow
  // delegate nor a flood of error text can stall the child.
  struct Reading {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> chunks;
    std::string errorBytes;
    bool ended = false;
    platform::ProcessResult result;
  };
  const auto reading = std::make_shared<Reading>();
  auto process = makeProcess();
  running_ = true;
  const bool started = process->start(
      [reading](std::string_view chunk) {
        if (chunk.empty()) return;
        std::lock_guard lock(reading->mutex);
        reading->chunks.emplace_back(chunk);
        reading->changed.notify_one();
      },
      [reading](std::string_view chunk) {
        std::lock_guard lock(reading->mutex);
        reading->errorBytes.append(chunk);
      },
      // Comes after the last chunk of both streams.
      [reading](const platform::ProcessResult& result) {
        std::lock_guard lock(reading->mutex);
        reading->result = result;
        reading->ended = true;
        reading->changed.notify_one();
      });
  if (started) processID = process->pid();

  std::string output;
  std::string pending;
  const auto hand = [this](std::string_view text) {
    if (const auto delegate = delegate_.lock()) delegate->updateProgress(text, *this);
  };
  if (started) {
    for (;;) {
      std::unique_lock lock(reading->mutex);
      reading->changed.wait(lock, [&] { return !reading->chunks.empty() || reading->ended; });
      if (reading->chunks.empty()) break;
      std::string bytes = std::move(reading->chunks.front());
      reading->chunks.pop_front();
      lock.unlock();
      output += bytes;
      // A character or line cut at the end of a read waits for the next one.
      if (const std::string text = TextDecoding::decodeStreamLines(pending, bytes); !text.empty()) hand(text);
    }
    if (!pending.empty()) hand(TextDecoding::decodeUtf8OrEightBit(pending));
    // The end of the output stream.
    hand({});
  }
  process->waitUntilExit();
  running_ = false;
  lastResult_ = reading->result;
  if (lastResult_.processId > 0) processID = lastResult_.processId;
  if (lastResult_.startError) {
    error = "could not start " + commandString_ + ": " + lastResult_.startError.message();
    startError_ = *error;
    return std::nullopt;
  }
  if (!reading->errorBytes.empty()) error = std::move(reading->errorBytes);
  return output;
}

bool VDCommandExcecuter::executeThumbnailBackup(std::optional<std::string>& error) {
  std::optional<std::string> ignored;
  pid_t processID = 0;
  const bool ran = excecute(ignored, processID).has_value();
  error.reset();
  const auto delegate = delegate_.lock();
  if (!delegate) return ran;
  const std::string errorFile = delegate->errorFilePath();
  const std::string outFile = delegate->outFilePath();
  if (!errorFile.empty()) {
    platform::SecureFile::Status status;
    if (auto text =
            platform::SecureFile::readAll(errorFile, platform::SecureFile::kSmallFileBytes, &status)) {
      if (!text->empty()) error = std::move(*text);
    } else if (status.error != ENOENT) {
      error = "the error file could not be read: " + status.message();
    }
    platform::SecureFile::remove(errorFile);
  }
  if (!outFile.empty()) platform::SecureFile::remove(outFile);
  return ran;
}

void VDCommandExcecuter::stopProcess() {
  // Only a child of this runner that has not been reaped: its pid cannot belong to anyone else yet.
  if (running_.load() && process_) process_->sendSignal(SIGKILL);
}

}  // namespace velmor::app
