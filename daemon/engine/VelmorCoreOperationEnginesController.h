// The engine pool of one operation: starts an engine run whenever an input file is written and fewer runs
// than allowed are going, gives a finished run's slot the next file, counts retries against the per-engine
// and the operation's limits, and tells the manager once when every run is done. Starts, ends, cancels and
// the all-done question are serialised on the serial queue "enginesCreationQueue"; the counters are read and
// changed under one lock; a kill runs on the caller's thread. Owned by the manager through a shared_ptr;
// the manager is held weakly, and the pool never calls it while holding its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/engine/EngineArgumentTable.h"
#include "daemon/engine/EngineCommandLine.h"
#include "daemon/engine/EngineOperation.h"
#include "daemon/engine/EngineOperationFactory.h"
#include "daemon/engine/EngineTimings.h"
#include "daemon/engine/VelmorEngineControllerOperationManagerProtocol.h"
#include "daemon/engine/VelmorEngineControllerProtocol.h"
#include "daemon/engine/VelmorEngineOperationManagerProtocol.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/DispatchQueue.h"
#include "platform/OperationQueue.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

class VelmorCoreOperationEnginesController final
    : public VelmorEngineControllerProtocol,
      public std::enable_shared_from_this<VelmorCoreOperationEnginesController> {
 public:
  // Retries one engine may make (online restores have their own limit), and all engines of an operation.
  static constexpr std::int64_t kEngineRetryCount = 100;
  static constexpr std::int64_t kOnlineRestoreEngineRetryCount = 15;
  static constexpr std::int64_t kCumulativeRetryLimit = 300;

  // The account facts the engines' lists and runs need.
  struct AccountFacts {
    std::string userName;
    std::string loggedUserName;
    std::string profile;
    bool isSSL = false;
    bool notifySpecialFailureState = false;
    // The storage server (a Wi-Fi disk backup's small files name it in their target).
    std::string storageServer;
  };

  explicit VelmorCoreOperationEnginesController(std::shared_ptr<EngineOperationFactory> factory);
  // Stops what still runs and waits for it; the manager is not told.
  ~VelmorCoreOperationEnginesController() override;
  VelmorCoreOperationEnginesController(const VelmorCoreOperationEnginesController&) = delete;
  VelmorCoreOperationEnginesController& operator=(const VelmorCoreOperationEnginesController&) = delete;

  // Set-up, in this order, before the first start.
  void setOperationData(std::shared_ptr<VelmorOperationDataModel> operationData);
  // The manager: it answers the pool's questions and receives the engines' reports.
  template <typename Manager>
  void setDelegate(const std::shared_ptr<Manager>& manager) {
    std::lock_guard lock(mutex_);
    delegate_ = manager;
    engineManager_ = manager;
  }
  void setNumberOfEngines(std::int64_t numberOfEngines);
  // Engines processing state 0, the per-engine retry limit and the queue's width; traces the limits.
  void initialize();
  void setPathForOperationFolder(std::string path);
  void setEngineInputFileName(std::string name);
  void setEngineArguments(EngineArgumentTable table);
  EngineArgumentTable engineArguments() const;
  void setAccountFacts(AccountFacts facts);
  // Added to each child's inherited environment.
  void setEnvironment(std::map<std::string, std::string> environment);
  std::map<std::string, std::string> getEnvironment() const;
  void setFileOwner(std::optional<platform::SecureFile::Owner> owner);
  void setTimings(EngineTimings timings);

  // The writer's count: the index of the last input file written (-1 none).
  std::int64_t totalEnginefileIndex() const;
  void setTotalEnginefileIndex(std::int64_t index);
  std::int64_t currentEnginefileIndex() const;
  // The same for the small-file lists of a Wi-Fi disk backup ("Wifi_File"), which run after every
  // ordinary list once list writing is complete.
  std::int64_t totalEnginefileLessThan3mbIndex() const;
  void setTotalEnginefileLessThan3mbIndex(std::int64_t index);
  std::int64_t currentEnginefileLessThan3mbIndex() const;

  // Starts the next written list when a slot is free; the index is informational.
  void startEngineForInputFileIndex(std::int64_t index);
  // Orderly cancel: kills what runs, or reports all done at once when nothing was launched.
  void cancelEngineOperations();
  // Stops every engine at once, on the caller's thread; later starts create nothing.
  void killEngineOperations();
  // The end of an operation whose utilities were asked to stop through their cancel file: no engine starts
  // and none runs again, each running utility has up to `grace` to end by itself and is killed after it,
  // and what each reported is still taken in. Reports all done at once when nothing runs.
  void drainEngineOperations(std::chrono::milliseconds grace);
  // Every launched engine has ended, the last written list was started and the manager has not finished.
  // Requires: not called from the creation queue (the question waits on it).
  bool didAllEnginesCompletedProcessingAndWaiting();

  // Online backups and restores retry; local ones never do.
  bool shouldEngineRetry() const;
  std::int64_t perEngineRetryCount() const;

  std::string inputFilePath(std::int64_t index) const;
  std::string outputFilePath(std::int64_t index) const;
  std::string errorFilePath(std::int64_t index) const;
  std::vector<std::string> argumentsWithInputFileIndex(std::int64_t index);

  std::uint64_t totalFilesOutputFromEngine() const;
  // The small-file lists have started: their engines report to the manager's Wi-Fi uploader.
  bool isLessThan3MBEngineFilesStartedProcessing() const;
  bool isAnyEngineLaunched() const;
  std::int64_t numberOfEnginesLaunched() const;
  std::int64_t numberOfEnginesCompletedProcessing() const;
  std::int64_t totalRetryCountofEngines() const;

  // From the engine runs.
  void engineDidReceiveRetryWithEngineNumber(std::int64_t engineNumber, bool retry) override;
  // The tunnel is not worked around: the manager stops it and the operation fails as past the retry limit.
  // A run without the tunnel would send the account's data and password in clear.
  void relaunchEnginesAndDisableSSl() override;
  void didCompleteEngineTaskWithEngineNumber(std::int64_t engineNumber,
                                             std::int64_t engineRetryCount) override;
  void totalOutputFileFromEngine(std::uint64_t count) override;

 private:
  std::shared_ptr<VelmorEngineControllerOperationManagerProtocol> delegate() const;
  std::string operationName() const;
  void trace(const std::string& text) const;
  // Requires: on the creation queue. Creates and queues the engine unless the pool was killed.
  void createEngineOperation(std::int64_t engineNumber, std::int64_t fileIndex);
  void startOnQueue();
  void completeOnQueue(std::int64_t engineNumber, std::int64_t engineRetryCount);
  void cancelOnQueue();
  void drainOnQueue(std::chrono::milliseconds grace);
  // Requires: on the creation queue. Every engine not finished ends after its run, killUtility as there.
  void finishEnginesWithoutRetry(bool killUtility);
  // Requires: on the creation queue. The next small-file list, with the engine number; false when none is
  // pending, list writing is not complete, or the manager has no uploader for it.
  bool proceedForWifiWebdavBackupEnginesProcessWithEngineNumer(std::int64_t engineNumber);
  // Calls the manager's all-done once per operation.
  void reportAllEnginesDone(const std::string& reason);
  // Engines whose task has not ended. Requires: mutex_ held.
  std::int64_t activeEnginesLocked() const {
    return numberOfEnginesLaunched_ - numberOfEnginesCompletedProcessing_;
  }
  // The lowest number from 1 to numberOfEngines that no engine whose task has not ended holds, so that
  // what is kept per engine number (the bytes in flight) never mixes two runs. Requires: mutex_ held.
  std::int64_t freeEngineNumberLocked() const;

  const std::shared_ptr<EngineOperationFactory> factory_;
  const std::shared_ptr<platform::DispatchQueue> enginesCreationQueue_;
  std::unique_ptr<platform::OperationQueue> enginesManagerOperationQueue_;
  EngineCommandLine commandLine_;

  mutable std::mutex mutex_;
  std::shared_ptr<VelmorOperationDataModel> operationData_;
  std::weak_ptr<VelmorEngineControllerOperationManagerProtocol> delegate_;
  std::weak_ptr<VelmorEngineOperationManagerProtocol> engineManager_;
  std::int64_t numberOfEngines_ = 0;
  std::int64_t numberOfEnginesLaunched_ = 0;
  std::int64_t numberOfEnginesCompletedProcessing_ = 0;
  std::int64_t totalRetryCountofEngines_ = 0;
  std::int64_t totalPerEngineRetryCount_ = kEngineRetryCount;
  std::int64_t totalEnginefileIndex_ = -1;
  std::int64_t currentEnginefileIndex_ = -1;
  std::int64_t totalEnginefileLessThan3mbIndex_ = -1;
  std::int64_t currentEnginefileLessThan3mbIndex_ = -1;
  bool isLessThan3MBEngineFilesStartedProcessing_ = false;
  std::string pathForOperationFolder_;
  EngineArgumentTable engineArguments_;
  std::string engineInputFileName_;
  AccountFacts account_;
  std::map<std::string, std::string> environment_;
  std::optional<platform::SecureFile::Owner> fileOwner_;
  EngineTimings timings_;
  bool isAnyEngineLaunched_ = false;
  bool killed_ = false;
  std::uint64_t totalFilesOutputFromEngine_ = 0;
  std::vector<std::shared_ptr<EngineOperation>> engines_;
  // The numbers of the engines whose task has not ended.
  std::set<std::int64_t> engineNumbersInUse_;
  std::atomic<bool> allDoneReported_{false};
};

}  // namespace velmor::daemon
