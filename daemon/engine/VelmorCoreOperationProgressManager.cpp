/*
 * Turns each engine report into the figures shown for the whole operation and packs them into a
 * JSON object on request. A report replaces the stored record and stats, then updates the engine's
 * byte count, the overall bytes and percentage, the times and the file counts, in that order,
 * because the later steps read what the earlier ones stored. Bytes of several engines are summed
 * with those of finished runs and of files in sync. There is no locking here, so calls must be
 * serialised by the owner.
 */
#include "daemon/engine/VelmorCoreOperationProgressManager.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor::daemon {

namespace progress_detail {

// "%02d:%02d:%02d" of whole seconds, with hours not wrapped at 24.
std::string clockText(std::int64_t seconds) {
  // A negative time shows as 00:00:00. Hours simply grow past two digits or a day: 93784 seconds
  // give 26:03:04.
  if (seconds < 0) seconds = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
  return text;
}

// A byte count kept as a double, as the size texts take it.
std::uint64_t wholeBytes(double bytes) {
  // Written as a negation so that NaN gives 0 along with zero and negative counts.
  if (!(bytes > 0)) return 0;
  // This is the largest double below 2^64. Converting a double that does not fit the integer type
  // is undefined, so such values are capped before the cast.
  if (bytes >= 18446744073709549568.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::string printf0f(double value) {
  // The largest double has 309 digits before the point, so with a sign and the terminator it still
  // fits.
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

// A JSON number of a byte count: whole counts as integers.
nlohmann::json byteNumber(double bytes) {
  // 1536.0 is written as 1536. Fractions, negative values and counts too large for 64 bits stay
  // doubles.
  if (bytes >= 0 && bytes < 18446744073709549568.0 && std::floor(bytes) == bytes)
    return static_cast<std::uint64_t>(bytes);
  return bytes;
}

}  // namespace progress_detail

// A null clock is replaced by the real one, so the other methods use clock_ without a check.
VelmorCoreOperationProgressManager::VelmorCoreOperationProgressManager(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

void VelmorCoreOperationProgressManager::setOperationStartTime(std::chrono::system_clock::time_point date) {
  operationStartTime_ = date;
  // Carries the wall-clock start over to steady time: a date 30 seconds in the past puts
  // steadyStart_ 30 seconds before the steady now, so an operation that began earlier keeps the
  // time already spent.
  const auto sinceStart = clock_->systemNow() - date;
  steadyStart_ =
      clock_->now() - std::chrono::duration_cast<platform::Clock::SteadyTime::duration>(sinceStart);
}

void VelmorCoreOperationProgressManager::showProgressDetailsForBackedUpData(
    const VelmorCoreOperationProgressModel& progressModelData,
    const VelmorCoreOperationStatsModel& statsModelData, std::int64_t engineNumber) {
  progressModel_ = progressModelData;
  statsModel_ = statsModelData;
  // Has to come before the percentage, which sums the per-engine counts. The percentage in turn
  // sets totalSize_ and cumulativeTransferredSize_, from which the time estimate is made.
  updateBytesTransferredDetailsforEngine(engineNumber);
  calculatePercentageCompeltion();
  // The speed stays as the utility printed it, "0.00kB/s" included: a substitute figure would be made up.
  calculatedEstimatedAndElapsedTimeForBackup();
  calculateCompletedRemainingFileCounts();
}

void VelmorCoreOperationProgressManager::updateBytesTransferredDetailsforEngine(std::int64_t engineNumber) {
  const double bytes = progressModel_.totalBytesTransferred();
  if (!(bytes > 0)) return;
  auto [entry, inserted] = totalBytesTransferredDict_.try_emplace(engineNumber, bytes);
  // An engine's count only rises while its entry exists: 500 followed by 400 stays 500, so the
  // overall progress does not jump back.
  if (!inserted && entry->second < bytes) entry->second = bytes;
}

void VelmorCoreOperationProgressManager::removeBytesTransferredDetailsforEngine(std::int64_t engineNumber) {
  totalBytesTransferredDict_.erase(engineNumber);
}

void VelmorCoreOperationProgressManager::calculatePercentageCompeltion() {
  double inFlight = 0;
  for (const auto& [engine, bytes] : totalBytesTransferredDict_) inFlight += bytes;
  const double inSync = static_cast<double>(statsModel_.totalSyncFileSizeForEngine());
  // With 300 bytes from finished runs, 200 in flight and 100 in sync this gives 600, which is 60
  // percent of a total of 1000. A finished run must therefore leave the in-flight map when its
  // bytes join the previous sum, or they count twice.
  cumulativeTransferredSize_ = cumulativePreviousSessionTransferredSize_ + (inFlight + inSync);
  const double finished = static_cast<double>(statsModel_.totalBackedUpSizeConsideredForEngine()) + inSync;
  // The larger of the two tallies wins, so reports that lag behind the stats do not hold the
  // progress down.
  if (finished > cumulativeTransferredSize_) cumulativeTransferredSize_ = finished;

  cumulativePercentage_ = 0;
  totalSize_ = statsModel_.totalBackedUpFileSizeForEngine();
  const double total = static_cast<double>(totalSize_);
  if (cumulativeTransferredSize_ > total) cumulativeTransferredSize_ = total;
  // A total of zero leaves the percentage at 0 and avoids a division by zero.
  if (totalSize_ != 0) cumulativePercentage_ = cumulativeTransferredSize_ / total * 100;
  // 100 only when everything is done: 99.9 must not read as finished.
  if (cumulativePercentage_ > 100)
    cumulativePercentage_ = 100;
  else if (cumulativePercentage_ > 99 && cumulativePercentage_ < 100)
    cumulativePercentage_ = 99;
  if (cumulativePercentage_ >= 100) cumulativeTransferredSize_ = total;
}

double VelmorCoreOperationProgressManager::elapsedSinceStart() const {
  // Until a start time is set the elapsed time is 0, which the caller raises to one second.
  if (!steadyStart_) return 0;
  return std::chrono::duration<double>(clock_->now() - *steadyStart_).count();
}

std::int64_t VelmorCoreOperationProgressManager::calculateEstimatedTime(std::int64_t seconds,
                                                                        double remaining, double bytesDone) {
  // Nothing done yet gives no rate to estimate from.
  if (!(bytesDone > 0)) return 5;
  // Assumes the average rate so far continues: 60 seconds for 100 bytes with 300 left gives 180. A
  // result that rounds down to 0, as when no bytes remain, becomes 5 on the next line.
  const double value = std::floor(static_cast<double>(seconds) * remaining / bytesDone);
  if (std::isnan(value) || value <= 0) return 5;
  // Just under the limit of a signed 64-bit integer, so the cast below cannot overflow.
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

void VelmorCoreOperationProgressManager::calculatedEstimatedAndElapsedTimeForBackup() {
  double elapsed = elapsedSinceStart();
  // At least one second, so that an early or future start time does not feed zero or a negative
  // number into the estimate.
  if (elapsed < 1) elapsed = 1;
  const double remaining = static_cast<double>(totalSize_) - cumulativeTransferredSize_;
  const std::int64_t estimate =
      calculateEstimatedTime(static_cast<std::int64_t>(elapsed), remaining, cumulativeTransferredSize_);
  estimatedTimeString_ = progress_detail::clockText(estimate);
  timeElapsedSeconds_ = elapsed;
  elapsedtime_ = progress_detail::clockText(static_cast<std::int64_t>(elapsed));
}

void VelmorCoreOperationProgressManager::calculateCompletedRemainingFileCounts() {
  const std::uint64_t done = statsModel_.fileCountSuccessForEngine() + statsModel_.fileCountSyncForEngine();
  completedFileCount_ = std::to_string(done);
  const std::uint64_t considered = statsModel_.fileCountConsideredForEngine();
  // Files counted from the database reduce what remains but are not shown as completed: of 10
  // considered, with 4 transferred, 3 in sync and 2 from the database, 7 are completed and 1
  // remains.
  const std::uint64_t accounted = done + statsModel_.fileCountSyncFetchedFromDB();
  // More files done than considered (counts from several sources) shows none left, not a wrapped number.
  const std::uint64_t remaining = considered > accounted ? considered - accounted : 0;
  remainingFileCount_ = std::to_string(remaining);
}

std::optional<nlohmann::json> VelmorCoreOperationProgressManager::progressDetailsForOperation() const {
  using namespace progress_detail;
  const auto& record = progressModel_;
  if (record.filename().empty()) return std::nullopt;

  // The same byte count is sent twice, here as readable size text and under RemoteCumulativeSize
  // as plain digits.
  const std::string doneText = DKUtility::formatedFileSizeAsString(wholeBytes(cumulativeTransferredSize_));
  const std::string percentText = printf0f(cumulativePercentage_);
  nlohmann::json details = nlohmann::json::object();
  details["totalsize"] = totalSize_;
  details["cumulativetransfersize"] = doneText;
  details["percentage"] = percentText;
  details["RemotePercentage"] = percentText;
  details["RemoteCumulativeSize"] = printf0f(cumulativeTransferredSize_);
  details["RemoteTotalSize"] = std::to_string(totalSize_);
  details["transferSpeed"] = doneText + " out of " + DKUtility::formatedFileSizeAsString(totalSize_);
  details["speed"] = record.transferSpeed();
  details["RemoteTransferSpeed"] = record.transferSpeed();
  if (estimatedTimeString_) details["estimatedTime"] = *estimatedTimeString_;
  details["elapsedtime"] = elapsedtime_;
  details["dedupCompletedFiles"] = completedFileCount_;
  details["dedupRemainingFiles"] = remainingFileCount_;
  // This and the next three fields are left out when empty, so a reader must treat them as
  // optional.
  if (!record.encFilename().empty()) details["encFilename"] = record.encFilename();
  if (!record.mpcName().empty()) details["mpcName"] = record.mpcName();
  if (!record.folderID().empty()) details["folderID"] = record.folderID();
  if (!record.checkSum().empty()) details["checkSum"] = record.checkSum();
  details["Remotefilesize"] = record.fileSizeString();
  details["VersionNumber"] = record.fileVersionNumber();
  details["currentFilePercent"] = record.percentageStr();
  details["fileTransferedStatus"] = record.fileTransferedStatus();
  details["filename"] = record.filename();
  details["filesize"] = DKUtility::formatedFileSizeAsString(wholeBytes(record.filesize()));
  details["tansferMode"] = record.tansferMode();
  details["fileSizeInBytes"] = byteNumber(record.filesize());
  // A count of zero is omitted rather than sent as a total of 0 files.
  if (statsModel_.fileCountConsideredForEngine() != 0)
    details["totalFileCount"] = statsModel_.fileCountConsideredForEngine();
  return details;
}

}  // namespace velmor::daemon
