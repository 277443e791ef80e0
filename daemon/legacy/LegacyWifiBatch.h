// The small-file batch of a local backup to the Wi-Fi storage device: files below 3 MiB go into lists of
// their own, which the engines take once the ordinary lists are done. While the batch runs, the engines'
// output only records the file of each line (the batch archive's contents); once no small-file list is left,
// a check every 3 seconds ends the batch when both engines are idle: the archive is completed, which writes
// nothing (no archive file is ever made here), and the job closes. Only from the job's queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"

namespace velmor::daemon {

class LegacyWifiBatch {
 public:
  static constexpr std::uint64_t kSmallFileLimit = 3'145'728ULL;
  static constexpr std::chrono::seconds kFinishCheckInterval{3};
  static constexpr std::string_view kListPrefix = "FileLessThan3MB_";

  static bool isSmall(std::uint64_t size) { return size < kSmallFileLimit; }

  void addList(std::string list) { lists_.push_back(std::move(list)); }
  bool hasLists() const { return !lists_.empty(); }
  // The batch began: the engines run its lists and their output is only recorded.
  bool started() const { return started_; }
  // The next small-file list (the first begins the batch); nullopt when none is left.
  std::optional<std::string> nextList();
  // An engine's output during the batch: the file of each line of 76 or more characters, once per file.
  void recordLines(std::string_view text);
  const std::vector<std::string>& recordedFiles() const { return recorded_; }
  // Starts the repeating finish check once: check runs every 3 seconds on the queue until the job's close
  // cancels the timer, which joins the job's timers.
  void startFinishCheck(std::shared_ptr<platform::DispatchQueue> queue, std::shared_ptr<platform::Clock> clock,
                        std::function<void()> check, std::vector<std::unique_ptr<platform::DispatchTimer>>& timers);
  // The batch archive's completion: its files are recorded, nothing is written. Once per batch.
  void completeArchive();
  bool archiveCompleted() const { return archiveCompleted_; }

 private:
  std::deque<std::string> lists_;
  bool started_ = false;
  bool finishCheckStarted_ = false;
  bool archiveCompleted_ = false;
  std::vector<std::string> recorded_;
  std::set<std::string> seen_;
};

}  // namespace velmor::daemon
