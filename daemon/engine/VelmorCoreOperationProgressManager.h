// The progress of one operation as its engines report it. This form keeps the last record only and gives
// its file's keys, which is what the manager needs to tell a finished file; the full computation (bytes,
// percentage, speed, times, file counts) takes its place with the progress messages. Owned by the
// operation's manager; only under the manager's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/VelmorCoreOperationProgressModel.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class VelmorCoreOperationProgressManager {
 public:
  explicit VelmorCoreOperationProgressManager(
      std::shared_ptr<platform::Clock> clock = platform::Clock::real())
      : clock_(std::move(clock)) {}

  // Takes one report of engine engineNumber.
  void showProgressDetailsForBackedUpData(const VelmorCoreOperationProgressModel& progressModelData,
                                          const VelmorCoreOperationStatsModel& statsModelData,
                                          std::int64_t /*engineNumber*/) {
    progressModel_ = progressModelData;
    statsModel_ = statsModelData;
  }

  // The file keys of the last report; nullopt while its record names no file.
  std::optional<nlohmann::json> progressDetailsForOperation() const {
    if (progressModel_.filename().empty()) return std::nullopt;
    nlohmann::json details = nlohmann::json::object();
    details["Remotefilesize"] = progressModel_.fileSizeString();
    details["VersionNumber"] = progressModel_.fileVersionNumber();
    details["currentFilePercent"] = progressModel_.percentageStr();
    details["fileTransferedStatus"] = progressModel_.fileTransferedStatus();
    details["filename"] = progressModel_.filename();
    details["filesize"] =
        DKUtility::formatedFileSizeAsString(static_cast<std::uint64_t>(progressModel_.filesize()));
    details["tansferMode"] = progressModel_.tansferMode();
    details["fileSizeInBytes"] = progressModel_.filesize();
    if (statsModel_.fileCountConsideredForEngine() != 0)
      details["totalFileCount"] = statsModel_.fileCountConsideredForEngine();
    return details;
  }

  // Forgets the bytes of an engine whose run has finished.
  void removeBytesTransferredDetailsforEngine(std::int64_t /*engineNumber*/) {}

  void setOperationStartTime(std::chrono::system_clock::time_point date) { operationStartTime_ = date; }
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

 private:
  std::shared_ptr<platform::Clock> clock_;
  VelmorCoreOperationProgressModel progressModel_;
  VelmorCoreOperationStatsModel statsModel_;
  std::optional<std::chrono::system_clock::time_point> operationStartTime_;
  double cumulativePreviousSessionTransferredSize_ = 0;
  double timeElapsedSeconds_ = 0;
};

}  // namespace velmor::daemon
