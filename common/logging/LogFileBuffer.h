// The text of one log file waiting for a write: the lines of a failed write stay here for the next (up to a
// bound, oldest lines dropped first). Not thread-safe: the owner guards it (LogBufferSet uses it under the
// file's write lock).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/SecureFile.h"

namespace velmor {

class LogFileBuffer {
 public:
  // Pending UTF-16 code units at which the buffer is written without a flush.
  static constexpr std::size_t kWriteThreshold = 51'200;
  // Bytes kept after failed writes; older lines beyond it are dropped.
  static constexpr std::size_t kMaxPendingBytes = 1 << 20;

  void append(std::string_view line);
  // Appends a line that `build` writes straight onto the end of the pending text, so no line of its own is
  // made: build(text) may append to text and change what it appended, never the bytes before.
  template <typename Build>
  void appendBuilt(Build&& build) {
    build(text_);
    if (text_.size() >= kWriteThreshold) countUnits();
  }
  bool empty() const { return text_.empty(); }
  bool full() const { return units_ >= kWriteThreshold; }
  std::size_t pendingCharacters() const;
  const std::string& text() const { return text_; }

  // Appends the pending text to path. Success (or nothing pending) empties the buffer; a failure keeps it.
  platform::SecureFile::Status writeTo(std::string_view path);
  // The same for the pending text followed by `more`, in one append; a failure keeps both. `more` is left
  // empty either way, with its room when it was written.
  platform::SecureFile::Status writeTo(std::string_view path, std::string& more);
  void discard();

 private:
  void bound();

  // A text never has more UTF-16 units than bytes, so below the threshold in bytes it is below it in units
  // too: lines are counted only once the bytes reach it, each byte once.
  void countUnits();

  std::string text_;
  std::size_t counted_ = 0;  // bytes of text_ whose units are in units_
  std::size_t units_ = 0;
};

}  // namespace velmor
