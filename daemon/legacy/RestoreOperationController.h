// The controller of one older restore ("IntRestore"): it fixes the destination
// (the start's drag-and-drop location, else the profile's RestorePath file, else the default location in the
// profile's home), which must be a folder the profile's user may write outside the system's folders; reads
// the restore set and list the application left (or that the start carries); and restores the list through
// the storage-service engine manager, whose utility runs as the profile's user. It reports progress to the
// account's application at most four times a second and ends the run once (success, failure, cancel or over
// quota) with its session log and summary in the profile's "Restore" session folder, the day's record and
// the monitors' row. Before each end the restored tree gets the owner bits the profile's user needs, walked
// as that user on a worker; the job is let go once no engine runs. A "VersionRestore" start restores one
// earlier version of one file through its own VersionRestoreController into the RestorePath file's folder
// (or the default) and ends through the same ends. An "IntRestore" of an rsync account runs on the rsync
// engine manager through the run's tunnel into the same checked destination; once its engines stop, the
// top-level folders it restored get the same owner-bits walk. A local restore ("LocalIntRestore", or an
// "IntRestore" marked local) of a storage-service account reads the account's folder on the "destDrive"
// volume, which must be mounted now below the volumes root, through the same manager and utility; it ends
// under the job name it was registered with, and a failure or cancel first removes the Wi-Fi restore's
// temporary folder as the profile's user. Its files are looked up in the drive's index a parent folder at a
// time; a dedup account's names carry the device. Local restores of rsync accounts end at once as not
// available.
// Created, started and steered on the daemon's main thread; the manager's calls are handed to the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyEngineManagerDelegate.h"
#include "daemon/legacy/LegacyOperationController.h"
#include "daemon/legacy/VersionRestoreController.h"
#include "daemon/legacy/ZTSRestoreRun.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ZTSOperationManager;
class RsyncOperationManager;

class RestoreOperationController final : public LegacyOperationController,
                                         public LegacyEngineManagerDelegate,
                                         public VersionRestoreProtocol {
 public:
  static constexpr const char* kUnexpectedText = "\nUnable to continue the restore operation. Reason : Unexpected error.";
  static constexpr const char* kEjectedText =
      "Restore failed since the selected disk for local restore was ejected. Kindly load the disk again to continue "
      "restore.\n";
  static constexpr const char* kNotAvailableText = "This kind of older restore is not available in this build.";
  static constexpr const char* kDriveRefusedText =
      "Restore failed since the selected disk for local restore is not connected. Kindly connect the disk to "
      "restore from it.";
  static constexpr const char* kNoDeviceText =
      "Restore failed since the device of the local restore is not known. Kindly choose the device again.";
  static constexpr const char* kSnapshotDateText = "Restore failed since the snapshot's date is not known.";
  static constexpr double kProgressInterval = 0.25;

  // The items of finalRestoreSet whose tree the job's end walks: one plain name each, as a path inside the
  // destination; any other name (a path, "..", a name with a NUL) is left alone.
  static std::vector<std::string> restoredItemPaths(const std::string& destination,
                                                    const std::vector<std::string>& items);

  // Removes a file or a folder tree of the profile's user as that user, never following a link; 0 or the
  // error (a path that is not there is no error).
  static int removeAsUser(const OperationProfile& profile, const std::string& path);

  // Where a local backup of the account lies on a drive: "<volume>/<application name>Local/<account>".
  static std::string localStoreFolder(const std::string& volume, const std::string& account);

  // Which restore-set and restore-list files the application left for this kind of restore.
  struct SetFiles {
    const char* setKey;
    const char* listKey;
  };
  static SetFiles setFilesFor(bool localDisk, bool searchRestore, bool dedupTrash, bool snapshot);

  // Where the restore goes, before it is checked.
  struct DestinationChoice {
    std::string location;
    bool dragDrop = false;
    // The default location was taken and the RestorePath file is missing: it is recorded once the location
    // is checked.
    bool recordInRestorePath = false;
  };
  // given (drag and drop) when not empty; else the RestorePath file's text (line ends trimmed); else the
  // default location filled with the profile's home.
  static DestinationChoice chooseDestination(const std::string& given, const OperationProfile& profile,
                                             const std::string& restorePathFile);

  // The restore list as the manager takes it: "FileName" (absolute, no ".", ".." or empty component, no NUL,
  // LF or CR), "FileType" "Folder" for a folder, "fileSize"; a snapshot item's "fileVersion" turns its name
  // into the stored version's name. Items that cannot be restored go to dropped with their reason.
  // A dedup account's local restore names its items with the device in front (the application's form,
  // "<device>/<path>"): such a name is checked on its path part and taken as "/<device><path>", the name
  // the drive's index knows; one without the device is dropped.
  static std::vector<LegacyRestoreEntry> entriesOfList(const platform::PlistArray& list,
                                                       std::vector<std::string>* dropped = nullptr,
                                                       const std::string& dedupDevice = {});
  // The application's form of a dedup local restore's item name: the device, "/" and the name, unless the
  // name already begins with the device and "/".
  static std::string withDeviceId(const std::string& device, const std::string& name);
  // A local restore's files in ascending order, each run of files with the same parent one group.
  static std::vector<LegacyFileGroup> localFileGroups(std::vector<std::string> paths);
  // The drive the account's local backups went to (the known destination), which a local restore may name.
  void setKnownDestination(std::optional<std::string> drive) { knownDestination_ = std::move(drive); }

  // The run's counts (the manager's unless a test gives its own).
  struct Counts {
    std::int32_t considered = 0, present = 0, now = 0, failed = 0;
    std::uint64_t bytes = 0;
  };
  void setRunFacts(std::function<Counts()> facts) { runFacts_ = std::move(facts); }

  // The main queue is the daemon's main loop unless a test gives one.
  RestoreOperationController(LegacyStart start, LegacyHost& host, std::shared_ptr<platform::Clock> clock = nullptr,
                             std::shared_ptr<platform::DispatchQueue> mainQueue = nullptr);
  ~RestoreOperationController() override;

  void start() override;
  // The checked destination (empty before the start fixed it).
  const std::string& restoreDestination() const { return destination_; }
  const LegacyBackupSessionFiles& sessionFiles() const { return files_; }

  // OlderJobController: a restore has no pause or resume.
  void stop() override;
  std::optional<JobProgressMessage> pauseStateMessage() const override;
  bool isRetrying() const override { return retrying_.load(); }

  // LegacyEngineManagerDelegate
  void operationDidStart() override;
  void operationDidFinishFileListGeneration(std::int64_t bytes) override;
  void backupsetSizeCalculationDidFinishSuccessfully() override;
  void operationDidReceiveData(const nlohmann::json& record) override;
  void operationDidReceiveErrors(const std::string& message, const std::optional<std::string>& file) override;
  void operationStartedRetrying() override;
  void operationDidFinishSuccessfully() override;
  void operationDidFailWithError(const std::string& message) override;
  void operationDidFailWithOverQuota(const std::string& message) override;
  void operationDidCancel() override;
  void setEnginesStopped(bool stopped) override;
  void setIsSearchRunning(bool running) override { searchRunning_.store(running); }
  void addToRestoreSet(const std::string& item) override;
  void setMTotalFileCount(std::int64_t count) override;
  std::string sessionFilePath() override { return files_.sessionLogPath(); }

  // VersionRestoreProtocol: the version restore's start, progress and ends become this restore's, and the
  // account's clients get its "versionRestore" messages.
  void versionRestoreDidStart() override;
  void versionRestoreDidReceiveData(const nlohmann::json& record) override;
  void versionRestoreDidFinish(const std::optional<std::string>& failure) override;
  void versionRestoreDidCancel() override;
  // The version restore of a "VersionRestore" start (nullptr before it or for another start).
  const VersionRestoreController* versionRestore() const { return version_.get(); }

 private:
  enum class EndKind { success, failure, cancel, overQuota };
  void onMain(std::function<void(RestoreOperationController&)> step);
  bool isDedupTrashRestore() const;
  Counts counts() const;
  nlohmann::json endData(const Counts& c) const;
  // Creates the session files and starts the run's records, once.
  void beginRestore();
  // The first end claims the run; the owner-bits walk runs on a worker, then the end goes on on the main queue.
  void end(EndKind kind, std::string message);
  // A failed or cancelled local restore first removes the Wi-Fi restore's temporary folder.
  void permissionStep(bool wifiCleanUp, std::function<void(RestoreOperationController&)> then);
  std::string wifiRestoreFolder() const;
  void successEnd();
  void failureEnd(const std::string& error);
  void cancelEnd();
  void overQuotaEnd(const std::string& error);
  void finishWithCounts(RunEnd end, const Counts& c);
  std::string presentLine() const;
  // Lets the job go once neither the manager's search nor an engine runs, looking again every second.
  void releaseWhenStopped();
  // A "VersionRestore" start: one earlier version of one file into the RestorePath file's folder, from the
  // service or, for a local one, from the account's machine folder on the drive (localStore).
  void performVersionRestore(const std::string& localStore);
  void sendVersionMessage(const std::string& operation);
  std::shared_ptr<VersionRestoreController> version_;
  // An rsync account's restore runs on the rsync engine manager (in place of manager_).
  std::shared_ptr<RsyncOperationManager> rsync_;
  void startRsyncRestore(const platform::PlistArray& list);
  // The top-level items the rsync manager took up, for their owner bits at the job's end.
  std::vector<std::string> finalRestoreSet_;
  // The owner-bits walk over those items that are one name inside this restore's destination.
  void changeRestoreLocationPermissionForFiles();
  std::atomic<bool> versionFailed_{false};

  std::shared_ptr<platform::DispatchQueue> main_;
  std::shared_ptr<ZTSOperationManager> manager_;
  std::function<Counts()> runFacts_;
  LegacyBackupSessionFiles files_;
  std::string destination_;
  std::vector<std::string> setKeys_;
  bool began_ = false;
  bool claimed_ = false;
  bool stopped_ = false;
  bool showPercentage_ = false;
  std::optional<platform::Clock::SteadyTime> lastProgress_;
  std::atomic<bool> retrying_{false};
  std::atomic<bool> searchRunning_{false};
  std::atomic<std::int32_t> totalFileCount_{0};
  mutable std::mutex mutex_;
  int enginesRunning_ = 0;
  std::optional<JobProgressMessage> pauseState_;
  std::optional<std::string> knownDestination_;
};

}  // namespace velmor::daemon
