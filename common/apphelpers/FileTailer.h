// Follows one file that a child process appends to (the storage utility's output or error file), reading
// from where the last read stopped and turning the bytes into UTF-8 text: a character cut by a read waits for
// its other bytes; text that is not UTF-8 is read through the 8-bit fallback, a line at a time, so one such
// line never spoils its neighbours. In lines mode only whole lines go out and the text after the last line
// feed waits; in text mode everything goes out as read.
// The file lies in a folder its user controls, so it is opened without following a link and read only when
// it is a regular file owned by the expected user; the descriptor is then kept until close().
// Owned by one runner and used from one thread (or sequence) at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace velmor {

class FileTailer {
 public:
  enum class Mode { lines, text };
  using Deliver = std::function<void(std::string_view text)>;
  using Trace = std::function<void(std::string_view line)>;

  // Bytes read and handed on at a time, so a burst of output never needs more memory than this.
  static constexpr std::size_t kReadSlice = std::size_t{4} << 20;
  // A line that grows past this without a line feed is dropped up to its line feed (and traced).
  static constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

  FileTailer(std::string path, uid_t owner, Mode mode, Trace trace = {});

  // Opens the file when it exists and may be read (a missing file is tried again on the next call), then
  // reads what was appended up to the file's present size and hands the text on, one call per slice read.
  // Nothing is handed on when a slice completes no text.
  void read(const Deliver& deliver);

  // What is held back, decoded, and forgotten: in lines mode the text after the last line feed, in text
  // mode the bytes of a character begun at the end.
  std::string takeRemainder();

  bool isOpen() const { return fd_.valid(); }
  // Closes the file; held text stays until taken.
  void close() { fd_.reset(); }

  const std::string& path() const { return path_; }

  // Deletes the file at path when it is a file (not a folder) owned by owner, reached through a parent
  // folder that is not a link; 0 or the errno value that stopped it (EPERM for another owner's file).
  static int removeOwnedFile(const std::string& path, uid_t owner);

 private:
  void open();
  void traceOnce(int reason, std::string_view text);
  void takeLines(std::string_view bytes, std::string& out);
  void takeText(std::string_view bytes, std::string& out);
  void appendPending(std::string_view bytes);

  const std::string path_;
  const uid_t owner_;
  const Mode mode_;
  const Trace trace_;

  platform::UniqueFd fd_;
  off_t offset_ = 0;  // bytes of the file read so far
  std::string buffer_;
  // Lines mode: bytes after the last line feed. Text mode: bytes of an unfinished character.
  std::string held_;
  // Lines mode: an over-long line is being skipped up to its line feed.
  bool skippingLine_ = false;
  // Reasons already traced (bit per reason), so a refused file is not traced every second.
  unsigned traced_ = 0;
};

}  // namespace velmor
