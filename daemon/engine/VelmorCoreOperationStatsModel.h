// The counters of an operation (one kept by the manager for the whole operation) or of one engine run (one
// kept by each run for itself). A value; whoever shares one guards it (the manager's lock).
#pragma once

#include <cstdint>

namespace velmor::daemon {

class VelmorCoreOperationStatsModel {
 public:
  // Files handed to the engines; files the utility skipped are taken off again.
  std::uint64_t fileCountConsideredForEngine() const { return fileCountConsideredForEngine_; }
  void setFileCountConsideredForEngine(std::uint64_t value) { fileCountConsideredForEngine_ = value; }
  // Files transferred.
  std::uint64_t fileCountSuccessForEngine() const { return fileCountSuccessForEngine_; }
  void setFileCountSuccessForEngine(std::uint64_t value) { fileCountSuccessForEngine_ = value; }
  // Files found already in sync.
  std::uint64_t fileCountSyncForEngine() const { return fileCountSyncForEngine_; }
  void setFileCountSyncForEngine(std::uint64_t value) { fileCountSyncForEngine_ = value; }
  // Files that failed.
  std::uint64_t fileCountFailureForEngine() const { return fileCountFailureForEngine_; }
  void setFileCountFailureForEngine(std::uint64_t value) { fileCountFailureForEngine_ = value; }
  // The operation's record: bytes of the set to process (the progress total); an engine run's: bytes it
  // transferred.
  std::uint64_t totalBackedUpFileSizeForEngine() const { return totalBackedUpFileSizeForEngine_; }
  void setTotalBackedUpFileSizeForEngine(std::uint64_t value) { totalBackedUpFileSizeForEngine_ = value; }
  // Bytes of files found in sync.
  std::uint64_t totalSyncFileSizeForEngine() const { return totalSyncFileSizeForEngine_; }
  void setTotalSyncFileSizeForEngine(std::uint64_t value) { totalSyncFileSizeForEngine_ = value; }
  // In-sync files taken from the file database instead of the utility's report.
  std::uint64_t fileCountSyncFetchedFromDB() const { return fileCountSyncFetchedFromDB_; }
  void setFileCountSyncFetchedFromDB(std::uint64_t value) { fileCountSyncFetchedFromDB_ = value; }
  // The operation's record: bytes of files transferred.
  std::uint64_t totalBackedUpSizeConsideredForEngine() const { return totalBackedUpSizeConsideredForEngine_; }
  void setTotalBackedUpSizeConsideredForEngine(std::uint64_t value) {
    totalBackedUpSizeConsideredForEngine_ = value;
  }
  // Server storage taken by the transferred files, summed per file as the utility reports it (bytes).
  double totalQuotaSize() const { return totalQuotaSize_; }
  void setTotalQuotaSize(double value) { totalQuotaSize_ = value; }
  // Files that failed because they or their folder were missing.
  std::uint64_t fileCountSpecialErrorForEngine() const { return fileCountSpecialErrorForEngine_; }
  void setFileCountSpecialErrorForEngine(std::uint64_t value) { fileCountSpecialErrorForEngine_ = value; }
  // The failure count did not add up with the other counts.
  bool didFailureCountMismatchOccur() const { return didFailureCountMismatchOccur_; }
  void setDidFailureCountMismatchOccur(bool value) { didFailureCountMismatchOccur_ = value; }
  // An engine run's record: files refused for lack of permission.
  std::uint64_t permissionDeniedErrorForFiles() const { return permissionDeniedErrorForFiles_; }
  void setPermissionDeniedErrorForFiles(std::uint64_t value) { permissionDeniedErrorForFiles_ = value; }

 private:
  std::uint64_t fileCountConsideredForEngine_{};
  std::uint64_t fileCountSuccessForEngine_{};
  std::uint64_t fileCountSyncForEngine_{};
  std::uint64_t fileCountFailureForEngine_{};
  std::uint64_t totalBackedUpFileSizeForEngine_{};
  std::uint64_t totalSyncFileSizeForEngine_{};
  std::uint64_t fileCountSyncFetchedFromDB_{};
  std::uint64_t totalBackedUpSizeConsideredForEngine_{};
  double totalQuotaSize_ = 0;
  std::uint64_t fileCountSpecialErrorForEngine_{};
  bool didFailureCountMismatchOccur_ = false;
  std::uint64_t permissionDeniedErrorForFiles_{};
};

}  // namespace velmor::daemon
