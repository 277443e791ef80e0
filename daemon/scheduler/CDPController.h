// Turns each change the file-event watcher delivers for one account's backup set into at most one change
// record for the continuous-protection backup controller. Filtering runs one change at a time on the serial
// queue "eventQueue"; stopCDP ends it for good.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/dedup/DedupCdpMerge.h"
#include "daemon/scheduler/FSWatcher.h"

namespace platform {
class Clock;
class DispatchQueue;
}

namespace velmor::daemon {

class CDPController : public FSWatcherDelegate, public std::enable_shared_from_this<CDPController> {
 public:
  // What the controller asks of its owner; unset hooks answer "no" and drop records.
  struct Hooks {
    std::function<void(const CDPChangeRecord&)> updateCDP;
    // The account's name rules for one path.
    std::function<bool(const std::string&)> shouldExcludeFile;
    // The enumeration's view of an excluded folder (dedup accounts); unset: shouldExcludeFile.
    std::function<bool(const std::string&)> shouldExcludeFromEnumeration;
    // The account's online backup-set list.
    std::function<std::vector<std::string>()> backupSetList;
    // The watcher's event source; unset: the kernel's.
    FSWatcher::SourceFactory eventSource;
    // The waits run on it; unset: the real clock.
    std::shared_ptr<platform::Clock> clock;
    // Command names besides the system's own whose changes are dropped (the storage utility's).
    std::vector<std::string> ignoredProcessNames;
    // The watcher leaves hidden files out; unset: it keeps them.
    std::function<bool()> shouldExcludeHiddenFile;
  };

  CDPController(std::string userName, std::string profileName, std::string bckUpType, bool fromZTS, Hooks hooks,
                std::string volumesRoot);
  ~CDPController() override;

  // Splits the set into folders and files when it holds "/" (then other volumes count only as listed).
  void createFileAndFolderlist(std::vector<std::string>& list);
  // Watches the backup-set list: 2 seconds later the watcher starts on a thread of its own. An empty list
  // starts nothing.
  void startCDP();
  void stopCDP();
  bool isCDPStopped() const { return isCDPStopped_.load(); }
  // A non-empty list becomes the watch list (existing folders with "/" appended); an empty one stops records.
  void resetFoldersWatch(const std::vector<std::string>& paths);
  std::vector<std::string> folderWatchList() const;
  FSWatcher& watcher() { return *watcher_; }

  void eventOccured(const FSData& data) override;
  // Changes went unseen: every backup-set item goes out as a "FolderMove", so its folder is walked again
  // (dedup) or backed up whole.
  void eventsLost() override;
  // The record for one change, handed on through updateCDP; also returned for the caller.
  std::optional<CDPChangeRecord> filterEvents(const FSData& data);

  bool checkForVolume(const std::string& path) const;
  bool shouldExcludeFile(const std::string& path) const;
  bool shouldExcludeFromEnumeration(const std::string& path) const;
  bool shouldReenumerateForExcludedFolder(const CDPChangeRecord& data) const;

  // Details of a path: its modification date ("MM-dd-yyyy HH:mm:ss", local), size and kind; a missing item
  // has an empty date, size 0 and is no folder.
  static CDPChangeRecord getFileDetails(const std::string& path);
  static std::string ConvertToString(std::chrono::system_clock::time_point date);

 private:
  std::optional<CDPChangeRecord> renameSteps(const std::string& oldPath, const std::string& newPath, int32_t type,
                                             bool caseMatch);
  std::optional<CDPChangeRecord> deleteSteps(const std::string& oldPath, const std::string& newPath, int32_t type);

  std::string userName_;
  std::string profileName_;
  std::string bckUpType_;
  bool fromZTS_;
  Hooks hooks_;
  std::string volumesRoot_;
  std::atomic<bool> isCDPStopped_{false};
  std::shared_ptr<platform::DispatchQueue> eventQueue_;
  std::unique_ptr<FSWatcher> watcher_;
  std::shared_ptr<platform::Clock> clock_;
  std::mutex threadMutex_;
  std::thread watcherThread_;
  std::atomic<bool> watcherDone_{true};

  mutable std::mutex setsMutex_;
  std::set<std::string> foldersInBackupSet_;
  std::set<std::string> filesInBackupSet_;
  bool rootVolIsInBackupSet_ = false;
  std::vector<std::string> folderWatchList_;
};

}  // namespace velmor::daemon
