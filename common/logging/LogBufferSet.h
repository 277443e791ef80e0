// The pending lines of a logger, one set per file path. A line costs its caller no lock another thread
// holds: it goes to the calling thread's own share of the file's pending lines (PendingLines), in the
// file's order. A write takes the file's write lock, sets out every line logged before it in that order and
// appends them in one write, so the file reads as if its calls had run one at a time, each thread's lines
// in the order logged. A line that brings the file's pending text to the write threshold has it written:
// by its own caller, or by the thread already writing, which looks again once it is done; the caller waits
// only when far more is pending (a stalled writer). Nothing done under a file's locks takes another
// file's. The size check that may move a grown file aside runs after the write lock is let go, one at a
// time per file. Files named by path alone are forgotten once written out. Safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/LogFileBuffer.h"
#include "common/logging/PendingLines.h"

namespace velmor {

class LogBufferSet {
 public:
  enum class Write {
    None,      // keep the line pending whatever the size
    WhenFull,  // write once the threshold is reached
    Always,    // write what is pending (a flush)
  };

  struct Step {
    std::optional<std::string> line;  // appended first when given
    Write write = Write::WhenFull;
    // After the write, a file larger than this many bytes is rotated (retain setting honoured); 0: no check.
    std::uint64_t rotateLimit = 0;
  };

  struct Slot;
  // A file the logger writes for its whole life (a trace or session log named by a key); the label names
  // it in error output. Null for an empty path. Keep it to skip the look-up of later calls.
  using Handle = std::shared_ptr<Slot>;
  Handle keptFile(const std::string& path, std::string_view label);

  // A kept file named by a resource key, looked up once on first use (the resource does not change while
  // the process runs). Safe to use from any thread.
  class KeyedFile {
   public:
    constexpr KeyedFile(std::string_view key, std::string_view label, bool standardize = false)
        : key_(key), label_(label), standardize_(standardize) {}
    const Handle& in(LogBufferSet& set);

   private:
    std::string_view key_;
    std::string_view label_;
    bool standardize_;
    std::once_flag once_;
    // Set once handle_ is made: later calls skip call_once, which sets thread-local state on every call.
    std::atomic<bool> ready_{false};
    Handle handle_;
  };

  // Runs one step for the file. A null handle has no file: the line is dropped.
  void submit(const Handle& file, Step step);
  // The same for a line made of `parts` one after the other, built straight into the file's pending text
  // and, with `rewrite`, rewritten as LogLines::rewriteLine does; no line of its own is made.
  void submitLine(const Handle& file, std::initializer_list<std::string_view> parts, bool rewrite, Write write,
                  std::uint64_t rotateLimit);
  // The same for a file named by path alone, forgotten once written out.
  void submit(const std::string& path, std::string_view label, Step step);

  // Writes every pending buffer (at exit, on the daemon's way out); failed ones stay pending.
  void flushAll();
  // Drops every pending buffer unwritten.
  void discardAll();
  // Pending UTF-16 code units of a file (0 when none).
  std::size_t pendingCharacters(const std::string& path);

  // Pending units at which a caller waits for the file's write instead of leaving it to the thread
  // writing: a writer held up (a slow disk) does not leave the other threads' lines to pile up.
  static constexpr std::size_t kWaitThreshold = 8 * LogFileBuffer::kWriteThreshold;

  struct Slot {
    explicit Slot(bool kept) : lines(kept) {}
    std::string path;
    std::string label;
    PendingLines lines;
    std::mutex writing;                    // one write at a time; guards text and failed
    std::string text;                      // the lines of the write under way
    LogFileBuffer failed;                  // the lines of a failed write, written before the next ones
    std::atomic<bool> writeWanted{false};  // a caller found the threshold reached while a write ran
    std::mutex sizeCheck;                  // one size check (and move aside) at a time
    std::atomic<bool> keep{false};         // only ever set
  };

 private:
  std::shared_ptr<Slot> slotFor(const std::string& path, std::string_view label, bool keep);
  // One step: appends the line `build` writes (none when null), then the write the step asks for and the
  // size check when due; false when the slot was forgotten first and nothing was done.
  template <typename Build>
  bool run(const std::shared_ptr<Slot>& slot, Build* build, Write write, std::uint64_t rotateLimit);
  // The write a step asks for once its line (if any) is in; true when this call wrote.
  bool writeAsked(const std::shared_ptr<Slot>& slot, Write write, std::uint64_t pending);
  // Under the write lock: writes what is pending (only from the threshold on, unless forced); true when
  // it wrote (nothing pending counts as written).
  bool writeLocked(const std::shared_ptr<Slot>& slot, bool force);
  // Writes that callers asked for while a write ran; true when this call wrote.
  bool serveWriteRequests(const std::shared_ptr<Slot>& slot);
  // Not under the write lock: the size check, and the move aside of a grown file.
  void checkSize(const std::shared_ptr<Slot>& slot, std::uint64_t rotateLimit);
  // Under the write lock: forgets a written-out slot of a file named by path alone.
  void retireIfDone(const std::shared_ptr<Slot>& slot);
  std::vector<std::shared_ptr<Slot>> allSlots();

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
};

}  // namespace velmor
