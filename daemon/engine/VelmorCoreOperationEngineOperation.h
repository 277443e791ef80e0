// One engine run: the storage utility run over one input list, as an operation of the engine pool's queue.
// It starts the utility through its runner, feeds the output lines to its output parser and the error text
// to its classifier, keeps its own lists of the files it counted as transferred, in sync, skipped and
// failed, runs the utility again after a retryable error (online operations only, after the retry wait),
// reports the files of its list that the utility never named as failed files once its runs are over, and
// reports progress, errors and its end to the operation's manager and to the pool. Its task's end
// reaches the pool exactly once, through its completion action, also when it was stopped or cancelled
// before it ran. Everything but stopEngine() and finishWithoutRetry() runs on the thread that executes the
// operation; those two are safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "daemon/engine/EngineOperation.h"
#include "daemon/engine/EngineOperationFactory.h"
#include "daemon/engine/VelmorCoreOperationErrorParserController.h"
#include "daemon/engine/VelmorCoreOperationOutputParserController.h"
#include "daemon/engine/VelmorCoreOperationProcessLib.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "daemon/engine/VelmorEngineControllerProtocol.h"
#include "daemon/engine/VelmorEngineOperationManagerProtocol.h"

namespace velmor::daemon {

class VelmorCoreOperationEngineOperation final : public EngineOperation,
                                                 public VelmorCoreOperationProcessLibProtocol,
                                                 public VelmorCoreOperationOutputParserProtocol,
                                                 public VelmorCoreOperationErrorParserProtocol {
 public:
  // What one engine keeps of the files and messages it has seen, at most: a list of the utility holds a
  // thousand paths, so only output that is not the utility's comes near it.
  static constexpr std::size_t kMaxRememberedBytes = std::size_t{64} << 20;
  static constexpr std::string_view kLaunchFailureDescription =
      "Reason: Unable to start the storage utility.";

  // The pool and the manager are held weakly: either may be gone when a late report comes.
  VelmorCoreOperationEngineOperation(EngineOperationSettings settings,
                                     std::weak_ptr<VelmorEngineControllerProtocol> pool,
                                     std::weak_ptr<VelmorEngineOperationManagerProtocol> manager);
  ~VelmorCoreOperationEngineOperation() override;

  void stopEngine() override;
  void finishWithoutRetry(bool killUtility) override;

  // Retryable errors since the output last brought anything.
  std::int64_t engineRetryCount() const { return engineRetryCount_.load(); }
  // A copy of the engine's counters.
  VelmorCoreOperationStatsModel engineStatsModel() const;

  // From the runner.
  void taskDidReceiveData(std::string_view text, VelmorCoreOperationProcessLib& forEngine) override;
  void taskDidReceiveError(std::string_view text, VelmorCoreOperationProcessLib& forEngine) override;
  void taskWillRemoveFilesForEngine(VelmorCoreOperationProcessLib& runner) override;
  void taskDidFinishedForEngine(VelmorCoreOperationProcessLib& runner) override;

  // From the output parser.
  void parserDidReceiveProgressForFileData(const VelmorCoreOperationProgressModel& progressData,
                                           std::optional<bool> syncFile) override;
  bool containsFileInBackupList(const std::string& path) const override;
  bool containsFileInSyncList(const std::string& path) const override;
  std::int32_t engineOperationType() const override { return settings().operationType; }
  void addSkippingNonRegularFileLine(std::string_view line) override;

  // From the classifier.
  void errorParserDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& model) override;
  std::int32_t accountType() const override;
  bool notifySpecialFailureState() const override { return settings().notifySpecialFailureState; }
  std::int64_t filePermissionError() const override { return filePermissionError_; }
  void setFilePermissionError(std::int64_t count) override { filePermissionError_ = count; }

  bool containsFileInSkippedList(const std::string& key) const {
    return engineSkippedFileList_.count(key) > 0;
  }
  bool containsFileInFailureList(const std::string& key) const {
    return engineFailureFileList_.count(key) > 0;
  }
  bool containsFileInErrorLogsList(const std::string& description) const {
    return engineErrorLogsFileList_.count(description) > 0;
  }

 protected:
  void main() override;

 private:
  // What comes after a run of the utility.
  enum class AfterRun { finished, retry };

  // The engine was stopped or its operation cancelled: nothing more is counted or run.
  bool ended() const { return stopped_.load() || isCancelled(); }
  void trace(std::string_view text) const;
  EngineDetails details(std::optional<bool> syncFile = std::nullopt) const;
  std::shared_ptr<VelmorEngineOperationManagerProtocol> manager() const { return managerDelegate_.lock(); }
  std::shared_ptr<VelmorEngineControllerProtocol> pool() const { return engineControllerDelegate_.lock(); }

  void initializeRun();
  // Waits the retry time; false when a stop came first.
  bool waitForRetry();
  // Requires: the wait is over. False when the engine terminated instead.
  bool retryEngineOperation();
  void finishEngine();
  void processSkippingNonRegularFileError();
  // The files of the list the utility never spoke of become failed files, named with the reason.
  void reportUnreportedListedFiles();
  void readjustCounts();
  void terminateEngineProcessing();
  // The completion action that tells the pool the task has ended; it reports once whatever sets it.
  void reportTaskEndOnCompletion();
  // Adds a key to a list within the memory bound; false when it was there already.
  bool remember(std::unordered_set<std::string>& list, const std::string& key);
  void rememberFile(std::unordered_map<std::string, std::uint64_t>& list, const std::string& path,
                    std::uint64_t size);
  bool withinMemoryBound(std::size_t bytes);

  const std::weak_ptr<VelmorEngineControllerProtocol> engineControllerDelegate_;
  const std::weak_ptr<VelmorEngineOperationManagerProtocol> managerDelegate_;
  // The uid that owns the run's files: the run's user's, or this process's.
  uid_t fileOwner_;

  VelmorCoreOperationProcessLib taskEngineOperation_;
  VelmorCoreOperationOutputParserController parserController_;
  VelmorCoreOperationErrorParserController errorParserController_;

  std::atomic<bool> stopped_{false};
  // finishWithoutRetry came: the run in progress is the last.
  std::atomic<bool> noMoreRuns_{false};
  bool isEngineRetrying_ = false;
  // Read by the pool's thread (tests, traces) while the engine's thread counts.
  std::atomic<std::int64_t> engineRetryCount_{0};
  std::int64_t engineRetryTime_ = 0;
  AfterRun afterRun_ = AfterRun::finished;
  std::int64_t filePermissionError_ = 0;
  // The last run: its exit status, whether it wrote error text, whether the utility could not start.
  int lastExitStatus_ = 0;
  std::atomic<bool> runWroteErrorText_{false};
  // The utility's own words for the last run's trouble, under statsMutex_ (the error reader writes them).
  std::string runErrorWords_;
  bool launchFailed_ = false;

  mutable std::mutex statsMutex_;
  VelmorCoreOperationStatsModel engineStatsModel_;
  std::unordered_map<std::string, std::uint64_t> engineBackupFileList_;
  std::unordered_map<std::string, std::uint64_t> engineSyncBackupFileList_;
  std::unordered_set<std::string> engineSkippedFileList_;
  std::unordered_set<std::string> engineFailureFileList_;
  std::unordered_set<std::string> engineErrorLogsFileList_;
  std::vector<std::string> skippingNonRegularFileList_;
  std::size_t rememberedBytes_ = 0;
  bool memoryBoundTraced_ = false;

  // The retry wait: a stop wakes it.
  struct RetryWait;
  const std::shared_ptr<RetryWait> retryWait_;
  // Guards the report of the task's end to one.
  const std::shared_ptr<std::atomic<bool>> taskEndReported_;
};

// Makes the engine runs of the daemon's operations.
class VelmorCoreOperationEngineOperationFactory final : public EngineOperationFactory {
 public:
  std::shared_ptr<EngineOperation> makeEngineOperation(
      EngineOperationSettings settings, std::weak_ptr<VelmorEngineControllerProtocol> pool,
      std::weak_ptr<VelmorEngineOperationManagerProtocol> manager) override;
};

}  // namespace velmor::daemon
