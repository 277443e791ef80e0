// The overall progress of one operation, recomputed from each progress record its engines report: bytes done
// and percentage, the speed shown, elapsed and estimated time, files done and remaining, and the progress
// details that the progress message carries as "progressData". Owned by the operation's manager.
// Only under the manager's lock: one report or one details request at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/engine/VelmorCoreOperationProgressModel.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class VelmorCoreOperationProgressManager {
 public:
  explicit VelmorCoreOperationProgressManager(
      std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // Takes one report of engine engineNumber and recomputes bytes, percentage, times and file counts.
  void showProgressDetailsForBackedUpData(const VelmorCoreOperationProgressModel& progressModelData,
                                          const VelmorCoreOperationStatsModel& statsModelData,
                                          std::int64_t engineNumber);

  // The progress details of the last report ("progressData"); nullopt while its record names no file.
  std::optional<nlohmann::json> progressDetailsForOperation() const;

  // Forgets the bytes of an engine whose run has finished (the manager then adds them to the bytes of the
  // finished runs).
  void removeBytesTransferredDetailsforEngine(std::int64_t engineNumber);

  // Whole seconds still to go after `seconds` for `bytesDone`, with `remaining` bytes left: 5 when nothing
  // can be estimated yet, otherwise the computed value.
  static std::int64_t calculateEstimatedTime(std::int64_t seconds, double remaining, double bytesDone);

  // The start of the operation. Elapsed time is measured on the clock's steady time from this call on, so a
  // change of the wall clock during the operation does not move it.
  void setOperationStartTime(std::chrono::system_clock::time_point date);
  std::optional<std::chrono::system_clock::time_point> operationStartTime() const {
    return operationStartTime_;
  }
  // Bytes transferred by the engine runs that have finished.
  void setCumulativePreviousSessionTransferredSize(double bytes) {
    cumulativePreviousSessionTransferredSize_ = bytes;
  }
  double cumulativePreviousSessionTransferredSize() const {
    return cumulativePreviousSessionTransferredSize_;
  }
  void setTimeElapsedSeconds(double seconds) { timeElapsedSeconds_ = seconds; }
  double timeElapsedSeconds() const { return timeElapsedSeconds_; }

  const VelmorCoreOperationProgressModel& progressModel() const { return progressModel_; }
  const VelmorCoreOperationStatsModel& statsModel() const { return statsModel_; }
  const std::string& elapsedtime() const { return elapsedtime_; }
  const std::optional<std::string>& estimatedTimeString() const { return estimatedTimeString_; }
  const std::string& completedFileCount() const { return completedFileCount_; }
  const std::string& remainingFileCount() const { return remainingFileCount_; }
  double cumulativeTransferredSize() const { return cumulativeTransferredSize_; }
  double cumulativePercentage() const { return cumulativePercentage_; }
  std::uint64_t totalSize() const { return totalSize_; }

 private:
  void updateBytesTransferredDetailsforEngine(std::int64_t engineNumber);
  void calculatePercentageCompeltion();
  void calculatedEstimatedAndElapsedTimeForBackup();
  void calculateCompletedRemainingFileCounts();
  double elapsedSinceStart() const;

  std::shared_ptr<platform::Clock> clock_;
  VelmorCoreOperationProgressModel progressModel_;
  VelmorCoreOperationStatsModel statsModel_;
  std::optional<std::chrono::system_clock::time_point> operationStartTime_;
  // Steady time that corresponds to operationStartTime_.
  std::optional<platform::Clock::SteadyTime> steadyStart_;
  double timeElapsedSeconds_ = 0;
  std::string elapsedtime_;
  std::optional<std::string> estimatedTimeString_;
  std::string completedFileCount_;
  std::string remainingFileCount_;
  double cumulativeTransferredSize_ = 0;
  double cumulativePreviousSessionTransferredSize_ = 0;
  double cumulativePercentage_ = 0;
  std::uint64_t totalSize_ = 0;
  // Engine number -> the largest byte count its current run has reported.
  std::map<std::int64_t, double> totalBytesTransferredDict_;
};

}  // namespace velmor::daemon
