// Works out the size and file count of every item of a backup set on a calculation thread of its own and
// reports each item to its delegate, last item first. A run can be stopped at any moment (stop request,
// change flags, size display turned off); it then reports a cancel, never completion. A request that comes
// while a run goes is kept and started when that run ends (a newer one replaces it). Public methods are
// safe from any thread; delegate callbacks come from the calculation thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/foundation/DKSizeCalculationDelegate.h"
#include "common/foundation/PathExclusionRules.h"
#include "platform/FileIdentity.h"

namespace velmor {

class VDSizeCalculator {
 public:
  struct SizeResult {
    std::int64_t size = 0;
    std::int64_t count = 0;  // -1 in both: not measured
    bool operator==(const SizeResult&) const = default;
  };

  // Files of this size or more cannot be kept on a FAT32 destination.
  static constexpr std::int64_t kFat32FileLimit = 4'294'967'296;
  // The walk pauses after this many entries.
  static constexpr int kEntriesBetweenPauses = 501;

  // The delegate is not owned; a delegate that has gone is not called.
  explicit VDSizeCalculator(std::weak_ptr<DKSizeCalculationDelegate> delegate);
  static std::unique_ptr<VDSizeCalculator> initWithDelegate(std::weak_ptr<DKSizeCalculationDelegate> delegate) {
    return std::make_unique<VDSizeCalculator>(std::move(delegate));
  }
  // Stops a running calculation and waits for its thread.
  ~VDSizeCalculator();
  VDSizeCalculator(const VDSizeCalculator&) = delete;
  VDSizeCalculator& operator=(const VDSizeCalculator&) = delete;

  // Starts measuring the paths on the calculation thread and returns at once. True when the run starts
  // now, false when one is going and this request waits for it to end.
  bool calculateSizeForFilePaths(std::vector<std::string> paths);
  // With true: a running calculation ends before its next item or entry and the delegate gets Cancel; a
  // waiting request is dropped. Waits (at most 3 seconds) until the running thread has noticed, unless
  // called from the calculation thread itself.
  void setShouldStopSizeCalculation(bool stop);
  bool shouldStopSizeCalculation() const { return shouldStop_.load(); }

  // True while any path is waiting to be measured.
  bool isCalculatingSize() const;
  // True while a run is calculating (state 1).
  bool isBackupSetSizeCalculationGoingOn() const { return state_.load() == 1; }

  // Gives the rules the account and profile and has them load.
  void initializeExcludeControllerWithUserName(std::string_view userName, std::string_view profileName);
  void setExcludeController(std::shared_ptr<PathExclusionRules> rules);
  std::shared_ptr<PathExclusionRules> excludeController() const;

  void setShouldOnlineBackupsetChanged(bool changed) { onlineChanged_.store(changed); }
  void setShouldLocalBackupsetChanged(bool changed) { localChanged_.store(changed); }
  bool shouldOnlineBackupsetChanged() const { return onlineChanged_.load(); }
  bool shouldLocalBackupsetChanged() const { return localChanged_.load(); }
  void setIsBackground(bool background) { isBackground_.store(background); }
  bool isBackground() const { return isBackground_.load(); }
  void setMIsLocalBackup(bool local) { isLocal_.store(local); }
  bool mIsLocalBackup() const { return isLocal_.load(); }
  void setMIsFat32(bool fat32) { isFat32_.store(fat32); }
  bool mIsFat32() const { return isFat32_.load(); }
  void setNumberOfThreads(int count) { numberOfThreads_.store(count); }
  int numberOfThreads() const { return numberOfThreads_.load(); }
  // How long the walk pauses after kEntriesBetweenPauses entries (1 second by default); a stop or change
  // cuts the pause short.
  void setPauseInterval(std::chrono::milliseconds pause) { pauseMilliseconds_.store(pause.count()); }

  // Size and count of one item (-1 and -1 when it is missing or the walk was interrupted).
  SizeResult sizeOfFolder(std::string_view path);
  // Measures the item and reports it to the delegate.
  void calculateSize(const std::string& path);
  // Where the calculator's trace lines go: the daemon installs a sink that writes them to its daemon and
  // dedup traces. Without one they are dropped.
  enum class TraceChannel { daemon, dedup };
  using TraceSink = std::function<void(TraceChannel channel, std::string_view line)>;
  static void setTraceSink(TraceSink sink);

  // The channel's flag file in that home folder ("BackupsetSizeFlagPath" or "LocalBackupsetSizeFlagPath"
  // formatted with the home): the one place that names it for the calculator, the watch and the results.
  // nullopt for a home that is not an absolute path or a key the resource lacks.
  static std::optional<std::string> sizeFlagFilePath(bool local, std::string_view home);

  // Whose rights the items are measured with: every stat and listing of a run holds that user's file
  // identity, so an item the user may not read is reported as not measured (-1). nullopt: the process's.
  void setMeasuringUser(std::optional<platform::FileIdentity::User> user);

  // Linux has no alias files.
  static bool isAlias(std::string_view) { return false; }
  // No size tool runs.
  static int processIdentifier() { return -1; }

 private:
  enum State { kIdle = 0, kCalculating = 1, kStopRequested = 2 };

  void workerLoop();
  void runCalculation(std::vector<std::string> paths);
  bool interrupted() const;
  bool stopRequested() const;
  bool sizeFlagFileHasContent() const;
  bool isExcluded(std::string_view path) const;
  void pause();
  std::shared_ptr<DKSizeCalculationDelegate> target() const { return delegate_.lock(); }

  const std::weak_ptr<DKSizeCalculationDelegate> delegate_;
  std::atomic<int> state_{kIdle};
  std::atomic<bool> shouldStop_{false};
  std::atomic<bool> onlineChanged_{false};
  std::atomic<bool> localChanged_{false};
  std::atomic<bool> isBackground_{false};
  std::atomic<bool> isLocal_{false};
  std::atomic<bool> isFat32_{false};
  std::atomic<int> numberOfThreads_{1};
  std::atomic<std::int64_t> pauseMilliseconds_{1000};
  // Cancel has been sent for the run under way.
  std::atomic<bool> cancelSent_{false};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> waiting_;
  std::optional<std::vector<std::string>> queued_;
  std::shared_ptr<PathExclusionRules> rules_;
  std::optional<platform::FileIdentity::User> measuringUser_;
  bool shuttingDown_ = false;
  std::thread worker_;
};

}  // namespace velmor
