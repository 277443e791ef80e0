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

template <typename Slot, typename Body>
void runQuietly(Slot& slot, Body&& body) {
  quietly(slot, [&] {
    std::lock_guard guard(slot.lock);
    body();
  });
}

}  // namespace

std::shared_ptr<LogBufferSet::Slot> LogBufferSet::slotFor(const std::string& path, std::string_view label,
                                                          bool keep) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(path);
  if (it == slots_.end()) {
    auto slot = std::make_shared<Slot>();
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
  if (slot->keep || !slot->buffer.empty()) return;
  std::lock_guard lock(mutex_);
  if (slot->keep) return;
  auto it = slots_.find(slot->path);
  if (it != slots_.end() && it->second == slot) slots_.erase(it);
  slot->retired = true;
}

bool LogBufferSet::run(const std::shared_ptr<Slot>& slot, Step& step, bool& checkSize) {
  if (slot->retired) return false;
  if (step.line) slot->buffer.append(*step.line);
  checkSize = finish(slot, step.write, step.rotateLimit, step.line.has_value());
  return true;
}

bool LogBufferSet::finish(const std::shared_ptr<Slot>& slot, Write write, std::uint64_t rotateLimit,
                          bool appended) {
  const bool due = write == Write::Always || (write == Write::WhenFull && slot->buffer.full());
  if (due) {
    slot->buffer.writeTo(slot->path);
    retireIfDone(slot);
  }
  // A call that only added a pending line left the file as it was, so its size check is skipped: the
  // check is a system call as costly as the write the buffer saves.
  return rotateLimit != 0 && (due || !appended);
}

void LogBufferSet::checkSize(const std::shared_ptr<Slot>& slot, std::uint64_t rotateLimit) {
  // Outside the file's lock: moving a file aside may wait for the disk to free the oldest generation, and
  // the other callers go on adding and writing lines meanwhile. Writes stay whole and in order (each is
  // one append under the lock, to the file the path names at that moment); only one check runs at a time.
  quietly(*slot, [&] {
    std::lock_guard guard(slot->sizeCheck);
    rotateIfLarger(slot->path, rotateLimit);
  });
}

void LogBufferSet::submit(const Handle& file, Step step) {
  if (!file) return;
  bool check = false;
  runQuietly(*file, [&] { run(file, step, check); });
  if (check) checkSize(file, step.rotateLimit);
}

void LogBufferSet::submitLine(const Handle& file, std::initializer_list<std::string_view> parts, bool rewrite,
                              Write write, std::uint64_t rotateLimit) {
  if (!file) return;
  bool check = false;
  runQuietly(*file, [&] {
    if (file->retired) return;
    file->buffer.appendBuilt([&](std::string& text) {
      const std::size_t start = text.size();
      for (const std::string_view part : parts) text.append(part);
      if (rewrite) LogLines::rewriteLineAt(text, start);
    });
    check = finish(file, write, rotateLimit, true);
  });
  if (check) checkSize(file, rotateLimit);
}

void LogBufferSet::submit(const std::string& path, std::string_view label, Step step) {
  if (path.empty()) return;
  // A slot forgotten between the look-up and its lock is looked up again, so no line lands in it.
  for (;;) {
    const auto slot = slotFor(path, label, false);
    bool ran = false;
    bool check = false;
    runQuietly(*slot, [&] { ran = run(slot, step, check); });
    if (check) checkSize(slot, step.rotateLimit);
    if (ran || !slot->retired) return;
  }
}

void LogBufferSet::flushAll() {
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, slot] : slots_) slots.push_back(slot);
  }
  for (const auto& slot : slots) {
    runQuietly(*slot, [&] {
      slot->buffer.writeTo(slot->path);
      retireIfDone(slot);
    });
  }
}

void LogBufferSet::discardAll() {
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, slot] : slots_) slots.push_back(slot);
  }
  for (const auto& slot : slots) {
    runQuietly(*slot, [&] {
      slot->buffer.discard();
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
  std::size_t units = 0;
  runQuietly(*slot, [&] { units = slot->buffer.pendingCharacters(); });
  return units;
}

}  // namespace velmor
