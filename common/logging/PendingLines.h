// The lines logged to one file and not yet taken for a write, kept apart per logging thread so that a line
// costs its thread no lock another thread holds: each thread appends to a shard of its own (threads share a
// shard only past kShards of them), under that shard's lock, which only a taking writer ever waits for.
// Each line takes its place in the file's order from one atomic count of the file's UTF-16 units, at the
// moment it is appended; take() sets out, in that order, every line appended before it began, so lines of
// different threads read as if one lock had let them in one at a time, and a thread's own lines keep their
// order. Safe to call from any thread; take() and the settle calls from one at a time (the file's writer).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/LogLines.h"

namespace velmor {

class PendingLines {
 public:
  static constexpr std::size_t kShards = 16;

  // With one shard every thread shares it (files logged to briefly, where the shards would cost more than
  // they save).
  explicit PendingLines(bool sharded);
  PendingLines(const PendingLines&) = delete;
  PendingLines& operator=(const PendingLines&) = delete;

  struct Appended {
    bool closed = false;        // refused: the file's lines are closed
    std::uint64_t pending = 0;  // units pending once the line was in (not yet taken, or taken and not settled)
  };
  // Appends the line that build(text) writes onto the end of the calling thread's pending text: it may
  // append to text and change what it appended, never the bytes before. Refused once closed.
  template <typename Build>
  Appended append(Build&& build);

  // Moves every line appended before the call onto the end of out, in the order appended, and answers the
  // file's unit count up to which lines are taken. Lines appended meanwhile stay for the next take. The
  // texts change places where they can (an empty out keeps no room of its own), so no take allocates
  // once the buffers have grown.
  std::uint64_t take(std::string& out);
  // Units up to which every line is written or dropped; those after it count as pending.
  void settle(std::uint64_t through) { settled_.store(through); }
  std::uint64_t pending() const { return logged_.load() - settled_.load(); }

  // Closes when nothing is pending (every line taken and settled): later appends are refused. True when
  // closed.
  bool closeIfEmpty();
  bool closed() const { return closed_.load(); }

 private:
  struct Mark {
    std::uint64_t order;  // the file's unit count when the line was appended
    std::size_t end;      // end of the line in its shard's text
  };
  struct alignas(64) Shard {
    std::mutex lock;
    std::string text;
    std::vector<Mark> marks;
    bool listed = false;  // its bit is set in dirty_ (under lock)
  };

  // A shard's lines as a take holds them; the marks' ends are within text.
  struct Run {
    std::string text;
    std::vector<Mark> marks;
  };

  Shard& shardOfThisThread();
  // Under the shard's lock, after build wrote text from start on: gives the line its place.
  Appended added(Shard& shard, std::size_t start);

  const std::size_t shardCount_;
  std::unique_ptr<Shard[]> shards_;
  std::vector<Run> runs_;  // the taker's, kept empty between takes for their room
  alignas(64) std::atomic<std::uint64_t> logged_{0};  // units ever appended: the lines' order
  alignas(64) std::atomic<std::uint64_t> settled_{0};
  std::atomic<std::uint32_t> dirty_{0};  // shards that may hold lines
  std::atomic<bool> closed_{false};
};

template <typename Build>
PendingLines::Appended PendingLines::append(Build&& build) {
  Shard& shard = shardOfThisThread();
  std::lock_guard guard(shard.lock);
  if (closed_.load()) return {true, 0};
  const std::size_t start = shard.text.size();
  try {
    build(shard.text);
  } catch (...) {
    shard.text.resize(start);  // no part of a line stays
    throw;
  }
  return added(shard, start);
}

}  // namespace velmor
