// The pending buffers of a logger, one per file path, each guarded by a lock of its own that serialises
// the file's calls as a serial queue entered synchronously would (a plain mutex: under contention a
// queue's hand-off costs far more than the write it saves). Any thread may log; a caller waits only on its
// own file, and nothing done under a file's lock takes another file's. The size check that may move a
// grown file aside runs after the lock is let go, one at a time per file. Buffers of files named by path
// alone are forgotten once written out. Safe to call from any thread.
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

#include "common/logging/LogFileBuffer.h"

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

  // Runs one step for the file under its lock. A null handle has no file: the line is dropped.
  void submit(const Handle& file, Step step);
  // The same for a line made of `parts` one after the other, built straight into the file's pending text
  // under its lock and, with `rewrite`, rewritten as LogLines::rewriteLine does; no line of its own is
  // made.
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

 struct Slot {
    std::string path;
    std::string label;
    std::mutex lock;                   // guards buffer
    std::mutex sizeCheck;              // one size check (and move aside) at a time
    LogFileBuffer buffer;
    std::atomic<bool> keep{false};     // only ever set
    std::atomic<bool> retired{false};  // set under lock when the set forgot the slot
  };

 private:
  std::shared_ptr<Slot> slotFor(const std::string& path, std::string_view label, bool keep);
  // Under the slot's lock: one step; false when the slot was forgotten first. checkSize tells whether the
  // size check is due.
  bool run(const std::shared_ptr<Slot>& slot, Step& step, bool& checkSize);
  // Under the slot's lock, after a step's line (if any) is in: the write it asks for; true when the size
  // check is due.
  bool finish(const std::shared_ptr<Slot>& slot, Write write, std::uint64_t rotateLimit, bool appended);
  // Not under the slot's lock: the size check, and the move aside of a grown file.
  void checkSize(const std::shared_ptr<Slot>& slot, std::uint64_t rotateLimit);
  // Under the slot's lock: forgets a written-out slot of a file named by path alone.
  void retireIfDone(const std::shared_ptr<Slot>& slot);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
};

}  // namespace velmor
