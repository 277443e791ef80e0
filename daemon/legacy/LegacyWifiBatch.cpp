/*
 * Hands out the small-file lists in the order they were added, gathers the file names the engines
 * report and marks the batch as complete. Taking the first list starts the batch; startFinishCheck
 * and completeArchive each take effect once, guarded by flags that stay set.
 */
#include "daemon/legacy/LegacyWifiBatch.h"

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FileTransferData.h"
#include "daemon/legacy/LegacyJobRun.h"
#include "daemon/legacy/LegacyOutputParser.h"

namespace velmor::daemon {

using legacy_driver_detail::scheduleTrace;

std::optional<std::string> LegacyWifiBatch::nextList() {
  if (lists_.empty()) return std::nullopt;
  // Asking an empty batch does not start it.
  started_ = true;
  std::string list = std::move(lists_.front());
  lists_.pop_front();
  return list;
}

// Nothing is carried over between calls, so text must hold whole lines; a last line without a line
// feed is still read. The set drops repeats while the vector keeps the order of first sight.
void LegacyWifiBatch::recordLines(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (LegacyOutputParser::characters(line) < LegacyOutputParser::kMinimumCharacters) continue;
    FileTransferData record;
    if (DKSYNCParser::ParseLineStr(line, record, 0) != DKSYNCParser::kParsed) continue;
    if (!record.fname() || record.fname()->empty() || *record.fname() == "(null)") continue;
    if (seen_.insert(*record.fname()).second) recorded_.push_back(*record.fname());
  }
}

void LegacyWifiBatch::startFinishCheck(std::shared_ptr<platform::DispatchQueue> queue,
                                       std::shared_ptr<platform::Clock> clock, std::function<void()> check,
                                       std::vector<std::unique_ptr<platform::DispatchTimer>>& timers) {
  if (finishCheckStarted_) return;
  finishCheckStarted_ = true;
  scheduleTrace("ProcessFinishedOfEngine : checkForOperationFinish start");
  auto timer = std::make_unique<platform::DispatchTimer>(std::move(queue), std::move(clock));
  timer->setEventHandler(std::move(check));
  timer->setTimer(kFinishCheckInterval, kFinishCheckInterval);
  timer->resume();
  // The caller's vector owns the timer from here.
  timers.push_back(std::move(timer));
}

void LegacyWifiBatch::completeArchive() {
  if (archiveCompleted_) return;
  archiveCompleted_ = true;
  scheduleTrace("Completed the archive of the small-file batch: " + std::to_string(recorded_.size()) + " files");
}

}  // namespace velmor::daemon
