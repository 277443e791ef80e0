// The older in-controller continuous backup's own rules: which change events of the watched backup set
// count, which paths are kept out, how the collected paths wait while another job runs (in memory, then in
// a root-only spill file), which of them go into a run, when a due schedule holds the run back, and the
// watch interval of the account's settings. Folder tests compare whole path components. The watcher, its
// timer and the job start are the controller's; events and ticks come on one executor, and the queue of
// pushed paths locks itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/scheduler/FSWatcher.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class OlderContinuousBackup {
 public:
  using Time = std::chrono::system_clock::time_point;
  // The largest file a run takes.
  static constexpr std::uint64_t kSizeLimit = 524'288'000;
  // While a job runs, this many collected paths go to the spill file.
  static constexpr std::size_t kSpillAt = 1000;
  static constexpr std::int64_t kLongestInterval = 3600;

  // A change event of the watcher: its type and one or two paths.
  struct Event {
    int type = 0;
    std::string path1;
    std::string path2;
  };
  enum EventType { created = 0, renamed = 3, modified = 4, finderInfo = 6, xattr = 9, renamedInto = 11 };

  // The watch interval in seconds of the settings' "Frequency" (1 gives 30 s, others F minutes).
  // -1 (never allowed) for a frequency no interval of the range can come from: the settings file is read as
  // it is, and 60 times a huge value would overflow.
  static std::int64_t intervalFor(std::int64_t frequency) {
    if (frequency < 0 || frequency > kLongestInterval) return -1;
    return (frequency == 1 ? 30 : 60) * frequency;
  }
  // A watch starts only for an interval of 1 to 3,600 seconds.
  static bool intervalAllowed(std::int64_t seconds) { return seconds >= 1 && seconds <= kLongestInterval; }
  // What a start of the watch does for the account of the last-login details.
  struct WatchState {
    std::string account;           // the watched account; empty when none
    std::int64_t interval = 0;     // seconds; 0 when stopped
    std::string backupSetModified;  // the backup-set file's modification date when the watch started
  };
  enum class WatchAction { stop, keep, restart, switchAccount };
  struct WatchPlan {
    WatchAction action = WatchAction::keep;
    std::int64_t interval = 0;
  };
  // enabled: the settings' "Enabled"; frequency: their "Frequency"; backupSetEmpty: no set or an empty one.
  // A new account's watch starts only for an interval of 1 to 3,600 seconds (else it is traced and stops).
  static WatchPlan planWatch(const WatchState& previous, const std::string& account, std::int64_t enabled,
                             std::int64_t frequency, bool backupSetEmpty, const std::string& backupSetModified);

  // The path lies in the folder or is the folder (whole components).
  static bool isInside(const std::string& path, const std::string& folder);
  // Paths whose parent folder is not itself collected and whose item is at most kSizeLimit bytes, in order;
  // bigger items are traced and left out, unreadable ones dropped.
  static std::vector<std::string> filterBackupSetForCDP(const std::vector<std::string>& paths);
  // A schedule item falls due in 1 to 4 whole minutes, or one runs: the run waits.
  static bool checkAnyScheduleJobNow(const std::string& archivePath, Time now);

  // The backup set of the watch: with "/" selected, its files and folders are kept for the volume tests.
  void createFileAndFolderlist(const std::vector<std::string>& backupSet);
  void setExcludeHiddenFiles(bool exclude) { excludeHidden_ = exclude; }

  // The event's path lies on another volume outside the selection.
  bool checkForVolume(const std::string& path) const;
  bool shouldExcludeFile(const std::string& path) const;
  // The path an event adds to the next run; nullopt when the event does not count.
  std::optional<std::string> pathOf(const Event& event) const;
  void eventOccured(const Event& event);
  // The pushed paths, duplicates removed.
  std::vector<std::string> drain();

  // What a run of the timer asks of the daemon; every call has a harmless default.
  class Host {
   public:
    virtual ~Host() = default;
    // The console user's last-login details.
    virtual std::optional<platform::PlistDict> lastLoginDetails() { return std::nullopt; }
    // The account is a storage-service account.
    virtual bool isStorageServiceAccount(const std::string& /*account*/) { return false; }
    // A job holds the job state, or the scheduled-job notices are not yet sent.
    virtual bool jobRunning() { return false; }
    virtual bool shouldExecuteBackupForUser(const std::string& /*account*/) { return true; }
    virtual void setUserData(const std::optional<platform::PlistDict>& /*details*/) {}
    virtual bool isValidZtsUser(const std::string& /*account*/) { return false; }
    // The account check's output; nullopt when it does not read.
    virtual std::optional<std::string> loginCheckText() { return std::nullopt; }
    // The web site a user of an older version is sent to.
    virtual std::string siteHost() { return {}; }
    // A continuous backup of the paths as the console user; false when it did not start. The driver hands
    // the account's key to the utility in a 0600 file of the run that goes with it.
    virtual bool executeContinuousBackup(const std::string& /*account*/, const std::vector<std::string>& /*paths*/) {
      return false;
    }
    // The continuous backup stops counting as running (a due schedule holds it back).
    virtual void continuousBackupHeld() {}
    // One line of the daemon's session log and trace.
    virtual void logSession(const std::string& /*line*/) {}
  };
  enum class Tick { nothing, waiting, held, started, refused };
  // One run of the timer for the paths collected so far.
  Tick startCDPBackup(Host& host, const std::string& archivePath, const std::string& spillFile, Time now);
  // The paths waiting for the next run.
  const std::vector<std::string>& collected() const { return collected_; }

  // The watcher's delegate: its events go through the filter into the queue.
  std::shared_ptr<FSWatcherDelegate> watcherDelegate();

  // While a job runs: from kSpillAt collected paths on, they move to the spill file. The list is emptied only
  // after a good write. False when a write failed (the paths stay).
  bool holdWhileJobRuns(std::vector<std::string>& collected, const std::string& spillFile) const;
  // The spilled paths, the file removed; none when there is no readable file.
  static std::vector<std::string> takeSpilled(const std::string& spillFile);

 private:
  bool outsideSelectedVolumes(const std::string& path) const;

  bool excludeHidden_ = false;
  bool rootSelected_ = false;
  std::set<std::string> files_;
  std::set<std::string> folders_;
  mutable std::mutex queueMutex_;
  std::vector<std::string> queue_;
  std::vector<std::string> collected_;
};

}  // namespace velmor::daemon
