#include "common/logging/PendingLines.h"

#include <algorithm>
#include <string_view>

#include "common/logging/LogFileBuffer.h"

namespace velmor {
namespace {

// Each thread's shard, the same in every file: threads are numbered as they first log.
std::size_t threadNumber() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t number = next.fetch_add(1);
  return number;
}

}  // namespace

PendingLines::PendingLines(bool sharded)
    : shardCount_(sharded ? kShards : 1), shards_(std::make_unique<Shard[]>(shardCount_)) {
  static_assert(kShards <= 32 && (kShards & (kShards - 1)) == 0, "a power of two, one bit of dirty_ each");
}

PendingLines::Shard& PendingLines::shardOfThisThread() { return shards_[threadNumber() & (shardCount_ - 1)]; }

PendingLines::Appended PendingLines::added(Shard& shard, std::size_t start) {
  if (shard.text.size() == start) return {false, pending()};
  try {
    shard.marks.push_back({0, shard.text.size()});
  } catch (...) {
    shard.text.resize(start);
    throw;
  }
  // Listed before the line takes its place: a take that reads the count past this line also finds the
  // shard in dirty_.
  if (!shard.listed) {
    dirty_.fetch_or(std::uint32_t{1} << static_cast<unsigned>(&shard - shards_.get()));
    shard.listed = true;
  }
  const std::uint64_t units = LogLines::utf16Length(std::string_view(shard.text).substr(start));
  const std::uint64_t order = logged_.fetch_add(units);
  shard.marks.back().order = order;
  return {false, order + units - settled_.load()};
}

std::uint64_t PendingLines::take(std::string& out) {
  // Every line placed before this count is in its shard once that shard's lock is taken (a line is placed
  // and stored under it), and every shard holding one is in dirty_: those lines go now, later ones stay.
  const std::uint64_t cut = logged_.load();
  std::uint32_t shards = dirty_.exchange(0);
  std::size_t used = 0;
  for (std::size_t index = 0; shards != 0; ++index, shards >>= 1) {
    if ((shards & 1) == 0) continue;
    Shard& shard = shards_[index];
    std::lock_guard guard(shard.lock);
    const auto end = std::partition_point(shard.marks.begin(), shard.marks.end(),
                                          [cut](const Mark& mark) { return mark.order < cut; });
    const auto count = static_cast<std::size_t>(end - shard.marks.begin());
    if (count > 0) {
      if (runs_.size() == used) runs_.emplace_back();
      Run& run = runs_[used++];
      if (count == shard.marks.size()) {
        // The shard gets the run's empty texts, with their room.
        run.text.swap(shard.text);
        run.marks.swap(shard.marks);
      } else {
        const std::size_t bytes = shard.marks[count - 1].end;
        run.text.assign(shard.text, 0, bytes);
        run.marks.assign(shard.marks.begin(), end);
        shard.text.erase(0, bytes);
        shard.marks.erase(shard.marks.begin(), end);
        for (Mark& mark : shard.marks) mark.end -= bytes;
      }
    }
    if (shard.marks.empty()) {
      shard.listed = false;
      // A burst's memory goes back; an ordinary share of the lines keeps its room for the next.
      if (shard.text.capacity() > 4 * LogFileBuffer::kWriteThreshold) std::string().swap(shard.text);
    } else {
      dirty_.fetch_or(std::uint32_t{1} << static_cast<unsigned>(index));
    }
  }
  if (used == 1 && out.empty()) {
    out.swap(runs_[0].text);
  } else if (used == 1) {
    out.append(runs_[0].text);
  } else if (used > 1) {
    // Several threads' lines: merged by their places, each run already in order.
    std::size_t total = 0;
    for (std::size_t r = 0; r < used; ++r) total += runs_[r].text.size();
    out.reserve(out.size() + total);
    std::vector<std::size_t> next(used, 0);
    for (;;) {
      std::size_t best = used;
      for (std::size_t r = 0; r < used; ++r) {
        if (next[r] < runs_[r].marks.size() &&
            (best == used || runs_[r].marks[next[r]].order < runs_[best].marks[next[best]].order))
          best = r;
      }
      if (best == used) break;
      const auto& marks = runs_[best].marks;
      const std::size_t line = next[best]++;
      const std::size_t begin = line == 0 ? 0 : marks[line - 1].end;
      out.append(runs_[best].text, begin, marks[line].end - begin);
    }
  }
  for (std::size_t r = 0; r < used; ++r) {
    runs_[r].text.clear();
    runs_[r].marks.clear();
    if (runs_[r].text.capacity() > 4 * LogFileBuffer::kWriteThreshold) std::string().swap(runs_[r].text);
  }
  return cut;
}

bool PendingLines::closeIfEmpty() {
  std::vector<std::unique_lock<std::mutex>> locks;
  locks.reserve(shardCount_);
  for (std::size_t i = 0; i < shardCount_; ++i) locks.emplace_back(shards_[i].lock);
  if (logged_.load() == settled_.load()) closed_.store(true);
  return closed_.load();
}

}  // namespace velmor
