#include "common/logging/LogBufferSet.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "common/logging/LogFiles.h"
#include "common/logging/LogLines.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace velmor {
namespace {

// A logging call never throws at its caller; a failure here (out of memory) cannot itself be logged.
template <typename Slot, typename Body>
void quietly(Slot& slot, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log file \"%s\": %s\n", slot.label.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "log file \"%s\": unknown failure\n", slot.label.c_str());
  }
}

}  // namespace

std::shared_ptr<LogBufferSet::Slot> LogBufferSet::slotFor(const std::string& path, std::string_view label,
                                                          bool keep) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(path);
  if (it == slots_.end()) {
    // A file named by path alone is mostly written by one operation's thread and soon forgotten: one
    // share of pending lines serves it.
    auto slot = std::make_shared<Slot>(keep);
    slot->path = path;
    slot->label = label.empty() ? std::string("log_file") : std::string(label);
    it = slots_.emplace(path, std::move(slot)).first;
  }
  if (keep) it->second->keep = true;
  return it->second;
}

LogBufferSet::Handle LogBufferSet::keptFile(const std::string& path, std::string_view label) {
  if (path.empty()) return nullptr;
  return slotFor(path, label, true);
}

const LogBufferSet::Handle& LogBufferSet::KeyedFile::in(LogBufferSet& set) {
  if (ready_.load(std::memory_order_acquire)) return handle_;
  std::call_once(once_, [&] {
    // A key the resource lacks names no file (the key's own text is no path).
    std::string path = platform::Bundle::main().localizedValue(key_).value_or("");
    if (standardize_ && !path.empty()) path = platform::Paths::standardize(path);
    handle_ = set.keptFile(path, label_);
    ready_.store(true, std::memory_order_release);
  });
  return handle_;
}

void LogBufferSet::retireIfDone(const std::shared_ptr<Slot>& slot) {
  if (slot->keep || !slot->failed.empty()) return;
  // Under the set's lock, so a caller that looks the path up meanwhile gets a new slot, and one that
  // keeps the file meanwhile keeps this one open.
  std::lock_guard lock(mutex_);
  if (slot->keep || !slot->lines.closeIfEmpty()) return;
  auto it = slots_.find(slot->path);
  if (it != slots_.end() && it->second == slot) slots_.erase(it);
}

bool LogBufferSet::writeLocked(const std::shared_ptr<Slot>& slot, bool force) {
  if (!force && slot->lines.pending() < LogFileBuffer::kWriteThreshold) return false;
  const std::uint64_t through = slot->lines.take(slot->text);
  slot->failed.writeTo(slot->path, slot->text);
  if (slot->text.capacity() > 4 * LogFileBuffer::kWriteThreshold) std::string().swap(slot->text);
  slot->lines.settle(through - slot->failed.pendingCharacters());
  retireIfDone(slot);
  return true;
}

bool LogBufferSet::serveWriteRequests(const std::shared_ptr<Slot>& slot) {
  // Whoever holds the write lock looks at the request after letting the lock go, and whoever makes a
  // request tries the lock after making it; the fences keep the two from missing each other, so one of
  // them writes.
  bool wrote = false;
  for (;;) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!slot->writeWanted.load()) return wrote;
    std::unique_lock writing(slot->writing, std::try_to_lock);
    if (!writing.owns_lock()) return wrote;
    slot->writeWanted.store(false);
    if (writeLocked(slot, false)) wrote = true;
  }
}

bool LogBufferSet::writeAsked(const std::shared_ptr<Slot>& slot, Write write, std::uint64_t pending) {
  if (write == Write::None) return false;
  if (write == Write::WhenFull && pending < LogFileBuffer::kWriteThreshold) return false;
  if (write == Write::Always || pending >= kWaitThreshold) {
    bool wrote = false;
    {
      std::lock_guard writing(slot->writing);
      wrote = writeLocked(slot, write == Write::Always);
    }
    return serveWriteRequests(slot) || wrote;
  }
  // The threshold is reached: written now, by this caller or by the one writing, which looks again.
  slot->writeWanted.store(true);
  return serveWriteRequests(slot);
}

template <typename Build>
bool LogBufferSet::run(const std::shared_ptr<Slot>& slot, Build* build, Write write, std::uint64_t rotateLimit) {
  std::uint64_t pending = 0;
  if (build) {
    const auto added = slot->lines.append(*build);
    if (added.closed) return false;
    pending = added.pending;
  } else {
    if (slot->lines.closed()) return false;
    pending = slot->lines.pending();
  }
  // A call that only added a pending line left the file as it was, so its size check is skipped: the
  // check is a system call as costly as the write the buffer saves.
  if (writeAsked(slot, write, pending) || !build) {
    if (rotateLimit != 0) checkSize(slot, rotateLimit);
  }
  return true;
}

void LogBufferSet::checkSize(const std::shared_ptr<Slot>& slot, std::uint64_t rotateLimit) {
  // Outside the write lock: moving a file aside may wait for the disk to free the oldest generation, and
  // the other callers go on adding and writing lines meanwhile. Writes stay whole and in order (each is
  // one append under the lock, to the file the path names at that moment); only one check runs at a time.
  quietly(*slot, [&] {
    std::lock_guard guard(slot->sizeCheck);
    rotateIfLarger(slot->path, rotateLimit);
  });
}

void LogBufferSet::submit(const Handle& file, Step step) {
  if (!file) return;
  quietly(*file, [&] {
    if (step.line) {
      auto build = [&step](std::string& text) { text.append(*step.line); };
      run(file, &build, step.write, step.rotateLimit);
    } else {
      run<void(std::string&)>(file, nullptr, step.write, step.rotateLimit);
    }
  });
}

void LogBufferSet::submitLine(const Handle& file, std::initializer_list<std::string_view> parts, bool rewrite,
                              Write write, std::uint64_t rotateLimit) {
  if (!file) return;
  quietly(*file, [&] {
    auto build = [&](std::string& text) {
      const std::size_t start = text.size();
      for (const std::string_view part : parts) text.append(part);
      if (rewrite) LogLines::rewriteLineAt(text, start);
    };
    run(file, &build, write, rotateLimit);
  });
}

void LogBufferSet::submit(const std::string& path, std::string_view label, Step step) {
  if (path.empty()) return;
  // A slot forgotten between the look-up and the step is looked up again, so no line lands in it.
  for (;;) {
    const auto slot = slotFor(path, label, false);
    bool ran = false;
    quietly(*slot, [&] {
      if (step.line) {
        auto build = [&step](std::string& text) { text.append(*step.line); };
        ran = run(slot, &build, step.write, step.rotateLimit);
      } else {
        ran = run<void(std::string&)>(slot, nullptr, step.write, step.rotateLimit);
      }
    });
    if (ran || !slot->lines.closed()) return;
  }
}

std::vector<std::shared_ptr<LogBufferSet::Slot>> LogBufferSet::allSlots() {
  std::vector<std::shared_ptr<Slot>> slots;
  std::lock_guard lock(mutex_);
  for (const auto& [path, slot] : slots_) slots.push_back(slot);
  return slots;
}

void LogBufferSet::flushAll() {
  for (const auto& slot : allSlots()) {
    quietly(*slot, [&] {
      {
        std::lock_guard writing(slot->writing);
        writeLocked(slot, true);
      }
      serveWriteRequests(slot);
    });
  }
}

void LogBufferSet::discardAll() {
  for (const auto& slot : allSlots()) {
    quietly(*slot, [&] {
      std::lock_guard writing(slot->writing);
      std::string dropped;
      const std::uint64_t through = slot->lines.take(dropped);
      slot->failed.discard();
      slot->lines.settle(through);
      retireIfDone(slot);
    });
  }
}

std::size_t LogBufferSet::pendingCharacters(const std::string& path) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    const auto it = slots_.find(path);
    if (it == slots_.end()) return 0;
    slot = it->second;
  }
  return static_cast<std::size_t>(slot->lines.pending());
}

}  // namespace velmor
