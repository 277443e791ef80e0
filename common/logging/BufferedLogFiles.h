// The part that DKBackupProgressLogger and ClientDKBackupProgressLogger share: the clock that dates their
// lines and the three buffer sets (files named by keys, per-operation session logs, and the same written
// by the archive-cleanup variants). Each set has its own locks; safe to call from any thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/logging/LogBufferSet.h"
#include "common/logging/LogLines.h"
#include "platform/Clock.h"

namespace velmor {

class BufferedLogFiles {
 public:
  // Drops the per-operation session lines not yet written.
  void refreshSessionLogBuffer() { sessions_.discardAll(); }
  // Writes every pending line of every file; lines whose write fails stay pending.
  void flushAll() {
    files_.flushAll();
    sessions_.flushAll();
    cleanupSessions_.flushAll();
  }

 protected:
  explicit BufferedLogFiles(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}
  ~BufferedLogFiles() = default;
  BufferedLogFiles(const BufferedLogFiles&) = delete;
  BufferedLogFiles& operator=(const BufferedLogFiles&) = delete;

  using KeyedFile = LogBufferSet::KeyedFile;

  const std::string& date() const { return LogLines::dateText(clock_->systemNow(), LogLines::kBufferedDatePattern); }
  static LogBufferSet::Write writeFor(bool flush) {
    return flush ? LogBufferSet::Write::Always : LogBufferSet::Write::WhenFull;
  }

  std::shared_ptr<platform::Clock> clock_;
  LogBufferSet files_;            // trace and session logs named by keys
  LogBufferSet sessions_;         // per-operation session logs named by path
  LogBufferSet cleanupSessions_;  // the same, written by the archive-cleanup variants
};

}  // namespace velmor
