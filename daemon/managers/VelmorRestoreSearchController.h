// Expands one folder (or one group of files) of a restore set into the files it holds, for the restore
// input-file writer, its delegate: on the storage server through a run of the utility (as the profile's
// user, its secrets in 0600 files), or in the index of a local backup device. One controller serves a whole
// restore and is started again for every folder; one search runs at a time.
// Threads: every search step, runner callback, retry and delegate call runs on the restore's serial queue,
// never on the main loop. Configuration, starts, cancelSearch() and the getters are safe from any thread.
// Made by initForUser, or by init for the older searches, which run through a command runner (it lives in a
// shared_ptr); it may be let go from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/VelmorProcessLib.h"
#include "common/apphelpers/VelmorUniversalErrorParserController.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "daemon/engine/DriveIndexFolder.h"
#include "common/foundation/VDSupportFileManager.h"
#include "common/foundation/VelmorUserData.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/managers/DatabaseSizeProbe.h"
#include "daemon/managers/OlderRestoreSearch.h"
#include "daemon/managers/WifiLayoutSearch.h"
#include "daemon/managers/VelmorSearchControllerDelegateProtocol.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class VelmorRestoreSearchController final
    : public VelmorProcessLibController,
      public VelmorUniversalErrorParserProtocol,
      public std::enable_shared_from_this<VelmorRestoreSearchController> {
 public:
  // Kinds of local search (setOpType).
  static constexpr std::int32_t kFolderSearch = 1;
  static constexpr std::int32_t kFilesSearch = 2;

  // The search's own reasons of failure.
  static constexpr std::string_view kEjectedDriveError =
      "Destination volume has been ejected or lack proper permissions. Please choose another volume.";
  static constexpr std::string_view kNoTunnelError =
      "Restore of this account needs its secure tunnel, which is not available; no search is run over a "
      "plain connection.";
  static constexpr std::string_view kIndexUnreadableError =
      "The backup index on the destination drive cannot be read.";
  static constexpr std::string_view kUtilityNotStartedError =
      "The search cannot run: the storage utility could not be started.";
  static constexpr std::string_view kNoProfileUserError =
      "The search cannot run: the restore's user is not known on this computer.";

  static constexpr std::string_view kNoCommandRunnerError =
      "The search cannot run: this search controller has no command runner for the older search.";

  // The index handle of a device for an index in its held folder (the shared registry unless a test gives
  // another).
  using IndexLookup = std::function<std::shared_ptr<LocalDBQueueWrapper>(
      std::shared_ptr<const DriveIndexFolder> folder, const std::string& name, bool isDedup)>;

  // user: the operation's account record (not changed while the controller lives). queue: the restore's
  // serial queue (nullptr: one of its own). clock: for the runner's delays (nullptr: the real one).
  static std::shared_ptr<VelmorRestoreSearchController> initForUser(
      std::shared_ptr<const VelmorUserData> user, std::shared_ptr<platform::DispatchQueue> queue = nullptr,
      std::shared_ptr<platform::Clock> clock = nullptr);
  // The same, with the command runner of the older searches (startSearch).
  static std::shared_ptr<VelmorRestoreSearchController> init(
      std::shared_ptr<const VelmorUserData> user, std::shared_ptr<platform::DispatchQueue> queue = nullptr,
      std::shared_ptr<platform::Clock> clock = nullptr);
  ~VelmorRestoreSearchController() override;
  VelmorRestoreSearchController(const VelmorRestoreSearchController&) = delete;
  VelmorRestoreSearchController& operator=(const VelmorRestoreSearchController&) = delete;

  // --- Configuration (read when a search starts) ---
  void setDelegate(std::weak_ptr<VelmorSearchControllerDelegateProtocol> delegate);
  // NO for an rsync-type account.
  void setIsZTS(bool isZTS);
  // The utility, element 0 of every search's list.
  void setExecutorPath(std::string path);
  // Path ids, the profile (whose user every run goes as) and the destination drive; not changed by others
  // while a search runs.
  void setMVDSupportFileManger(std::shared_ptr<const VDSupportFileManager> manager);
  void setProxyDetails(ProxyController proxy);
  void setProxyObjectWithSettingsFile(const std::string& path);
  void setSearchKey(std::string key);
  void setPathRoot(std::string root);
  void setParentFolderPath(std::string folder);
  void setIsFolderVersionRestore(bool isFolderVersionRestore);
  void setFolderVersion(std::int64_t version);
  void setOpType(std::int32_t opType);
  void setMIsLocalSearch(bool isLocalSearch);
  void setShouldUseNewArguments(bool useNewArguments);
  void setRunningState(bool running);
  void setIndexLookup(IndexLookup lookup);

  // --- State ---
  bool isRunning() const { return running_.load(); }
  bool searchWasCancelled() const { return cancelled_.load(); }
  // Entries delivered by the current (or last) search.
  std::int64_t FileCount() const { return fileCount_.load(); }
  bool shouldRetrySearch() const { return retry_.load(); }
  bool shouldUseNewArguments() const { return newArguments_.load(); }
  // The current (or last) server search has delivered at least one entry.
  bool isOutputReceived() const { return outputReceived_.load(); }
  std::string rootPath() const;
  std::string searchKey() const;
  std::string parentFolder() const;
  std::string searchFolderPath() const;
  bool isZTS() const;
  bool isFolderVersionRestore() const;
  std::int64_t folderVersion() const;
  std::int32_t opType() const;
  bool mIsLocalSearch() const;
  const std::shared_ptr<const VelmorUserData>& user() const { return user_; }
  std::shared_ptr<const VDSupportFileManager> idSupportFileManager() const;
  std::weak_ptr<VelmorSearchControllerDelegateProtocol> mDelegateObj() const;
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

  // --- Searches; each returns at once, its work and reports on the queue ---
  // The server search of the root and key.
  void startSearchWithProcessLib();
  // The device index search of the root, by the kind of local search.
  void startLocalSearch();
  // The device index lookup of one group of files: {parent folder: [names]}.
  void startSearchForFiles(platform::PlistDict fileGroup);
  // The older server search of the root and key through the command runner; fails at once on a controller
  // without one.
  void startSearch();
  // The walk of a Wi-Fi storage device's folder layout on the destination drive for the key (every machine
  // folder for a global search).
  void performSearchUsingTempFolderStructure();
  void setIsGlobalSearch(bool global);
  // Stops the search; the delegate hears searchDidCancel once the stopped run has been cleaned up.
  void cancelSearch();
  // The searches read the device through the shared index handle, which stays open: nothing to close.
  void closeFileSearchDBQuery() {}

 private:
  // What one search was started with.
  struct Setup {
    std::string root;
    std::string key;
    bool isZTS = true;
    bool isFolderVersionRestore = false;
    std::int64_t folderVersion = 0;
    std::int32_t opType = 0;
    std::string executable;
    std::shared_ptr<const VDSupportFileManager> files;
    std::optional<ProxyController> proxy;
    std::optional<platform::PlistDict> fileGroup;
    // Cancels asked before this start; one more means it was cancelled.
    std::uint64_t cancelsBefore = 0;
    // Filled at launch.
    std::int32_t detailedType = 0;
    bool isDedup = false;
  };

  VelmorRestoreSearchController(std::shared_ptr<const VelmorUserData> user,
                                std::shared_ptr<platform::DispatchQueue> queue,
                                std::shared_ptr<platform::Clock> clock);

  Setup snapshot() const;
  void post(void (VelmorRestoreSearchController::*step)(Setup), Setup setup);

  // Server search (on the queue).
  void beginServerSearch(Setup setup);
  void retryServerSearch(Setup setup);
  void launchServerSearch(Setup setup);
  // An rsync account's listing through the restore's tunnel; its output folder is ready.
  void launchRsyncSearch(Setup setup, const std::string& folder, const std::string& profile);
  // Listing lines of an rsync search, as entries below the parent folder.
  void deliverRsyncFound(std::string_view lines);
  void updateProgress(std::string_view lines, VelmorProcessLib& OfEngine) override;
  void getError(std::string_view text, VelmorProcessLib& OfEngine) override;
  void processFinishedOfEngine(VelmorProcessLib& runner) override;
  // Whether a retryable error of the block restarts the search with the new lists.
  bool isRetryCondition(std::string_view loweredText);
  void stopRunner();

  // Local searches (on the queue).
  void beginLocalSearch(Setup setup);
  std::optional<platform::PlistDict> localRequest(const Setup& setup) const;
  void queryFinishedWithOutput(std::vector<LocalIndexResultRecord> rows);
  void queryFailedWithError(const std::string& error);

  // Ends of a search (on the queue).
  void failSearch(std::string_view error);
  void cancelledSearch();
  void deliverFound(std::vector<RestoreSearchEntry> entries,
                    std::vector<VelmorOperationErrorDataModel> refused);
  // A search that began while a run of an earlier one was still being cleaned up: that run is stopped and
  // reports nothing more.
  bool leaveEarlierRun();

  template <typename F>
  void tellDelegate(F&& call);
  static void trace(std::string_view line);

  const std::shared_ptr<const VelmorUserData> user_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  const std::shared_ptr<platform::Clock> clock_;

  mutable std::mutex configMutex_;
  std::weak_ptr<VelmorSearchControllerDelegateProtocol> delegate_;
  bool isZTS_ = true;
  std::string executorPath_;
  std::shared_ptr<const VDSupportFileManager> supportFiles_;
  std::optional<ProxyController> proxy_;
  std::string searchKey_;
  std::string rootPath_ = "/";
  std::string parentFolder_;
  bool isFolderVersionRestore_ = false;
  std::int64_t folderVersion_ = 0;
  std::int32_t opType_ = 0;
  bool isLocalSearch_ = false;
  std::string searchFolderPath_;
  IndexLookup indexLookup_;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> retry_{false};
  std::atomic<bool> newArguments_{false};
  std::atomic<bool> outputReceived_{false};
  std::atomic<std::int64_t> fileCount_{0};
  std::atomic<std::uint64_t> cancels_{0};

  // Held while a cancel is taken in and while a run is launched, so a cancel either sees the run or keeps
  // it from starting.
  std::mutex launchMutex_;
  // The probe of the search being started, so a cancel can end it.
  std::mutex probeMutex_;
  std::shared_ptr<DatabaseSizeProbe> probe_;

  // Only on the queue.
  std::unique_ptr<VelmorProcessLib> runner_;
  VelmorUniversalErrorParserController errorParser_;
  std::optional<Setup> current_;
  std::optional<Setup> deferred_;
  std::unique_ptr<UtilitySecretFiles> secrets_;
  bool runInProgress_ = false;
  bool runLeft_ = false;

  // The older searches (made on first use, under configMutex_).
  bool hasCommandRunner_ = false;
  bool isGlobalSearch_ = false;
  std::shared_ptr<OlderRestoreSearch> older_;
  std::shared_ptr<WifiLayoutSearch> wifi_;
  // The older search's secrets, beside (never in) the folder its chunk files go to. Only on the queue.
  std::unique_ptr<UtilitySecretFiles> olderSecrets_;
  void beginOlderSearch(Setup setup);
  void cancelOlderSearches();
};

}  // namespace velmor::daemon
