// The older scheduled-job runner of the in-controller job path: every 30 seconds one pass (a tick) over the
// shared schedule archive that hands a due item to its start path, moves on the items whose time went by,
// and cancels a running continuous backup when a scheduled job falls due. At most one job starts per tick;
// an Immediate item that is due goes first. Items run only for a profile whose own login details name the
// item's account; others are traced and skipped. Each change of the archive is one locked update that finds
// the item again by its archived fields, so another program's edit is never lost. The tick runs on the
// runner's own thread (its waits never hold the job queue); the shared fields change under the job path's
// controller lock. The daemon's OlderScheduleBinding arms it at start-up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class NoScheduledJobsReminder;

// The runner's items as the tick reads them, each with the form it had in the archive: a change is made to
// the item here and to the archive's element with the old form, when another program has not changed it.
class OlderWorkingList {
 public:
  using Item = VelmorScheduleItem;
  // The archive's items; none for a missing or unreadable archive.
  static OlderWorkingList read(const std::string& archivePath);

  std::size_t size() const { return items_.size(); }
  Item& at(std::size_t position) { return items_[position]; }
  const std::vector<Item>& items() const { return items_; }
  // Writes the item at the position as it now stands.
  bool store(std::size_t position);
  // The item, marked or changed by change, goes to the end of the list (and of the archive). false when
  // another program changed or removed the item since it was read (the archive keeps that program's form)
  // or the archive was not written.
  bool moveToEnd(std::size_t position, const std::function<void(Item&)>& change = {});
  bool remove(std::size_t position);
  // Applies change to every item of the archive, in one locked update (an item for which it answers false
  // leaves the archive), and brings this list's copies of the changed items up to date, so the tick goes on
  // with the items as the archive now holds them. A removed item from `from` on leaves the list too; one
  // before it, which the tick has passed, stays. False when the archive was not written.
  bool updateAll(const std::function<bool(Item&)>& change, std::size_t from);

 private:
  std::string path_;
  std::vector<Item> items_;
  std::vector<Item> stored_;
};

class OlderScheduleRunner {
 public:
  using Item = VelmorScheduleItem;
  using Time = std::chrono::system_clock::time_point;
  static constexpr std::chrono::seconds kTickInterval{30};
  // A due item meets a running continuous backup: it is cancelled and waited for this often, this long.
  static constexpr int kContinuousWaits = 21;
  static constexpr std::chrono::seconds kContinuousWait{3};
  // Whole minutes late that an item is still due without its start-missed setting.
  static constexpr std::int64_t kDueMinutes = 15;
  static constexpr std::string_view kContinuousCancelled =
      "Continuous Backup operation is canceled due the occurence of schedule job----";
  static constexpr std::string_view kRunning1 = "if( self.mIsRunning ) 1: Schedule job is in progress";
  static constexpr std::string_view kRunning2 = "if( self.mIsRunning ) 2: Schedule job is in progress";

  // The controller's fields the runner, its start path and the job's end share; under the controller lock.
  struct Fields {
    bool mISScheduleBackup = false;
    bool mISCDPBackupRunning = false;
    bool mSentOnce = false;
    bool mIsShuttingDown = false;
    bool isFailureMessage = false;
    bool isUpdatedUserLogoutMsg = false;
    bool isUpdatedquotaDetailsMsg = false;
    bool isScheduleTimePassed = false;
    std::optional<Time> oldScheduleTime;
    bool backupWillRestart = false;
    std::string userNameForValidAccount;
    std::string mSessionFilePath;
    std::string mErrorLogsFilePath;
    std::string mBandwidthFilePath1;
    std::string mBandwidthFilePath2;
  };

  // What the tick asks of the daemon; every call has a harmless default.
  class Host {
   public:
    virtual ~Host() = default;
    virtual std::string consoleUserName() { return {}; }
    // The notification settings of the item's owner label ("account: console user").
    virtual std::optional<platform::PlistDict> notificationDetails(std::string_view /*username*/) {
      return std::nullopt;
    }
    // Cancels the running continuous backup; its end clears mISCDPBackupRunning (continuousBackupEnded).
    virtual void cancelContinuousBackup() {}
    // The online log's session is (no longer) a continuous one.
    virtual void setIsCDP(bool /*continuous*/) {}
    // One line of the scheduled-session log, written at once.
    virtual void logScheduledSession(std::string_view line);
    // The logout-state sessions of the account go.
    virtual void removeSessionsOfVelmorUser(std::string_view /*velmorUserName*/) {}
    // The failed-days notice of a waiting backup item.
    virtual void checkBackupFailurNotification(const Item& /*item*/) {}
  };

  // What becomes of a due item in the start path.
  enum class Outcome {
    endTick,   // a job started or was refused in a way that ends the tick
    stayed,    // the item is where it was: the next item follows it
    moved,     // the item was held (moved to the end) or removed: the next item stands where it was
  };
  // The start path of a due item: its checks, refusals and the job start.
  using StartPath = std::function<Outcome(Item& item, const std::string& account, OlderWorkingList& list,
                                          std::size_t position)>;

  OlderScheduleRunner(LegacyJobPath& path, Host& host, StartPath startPath,
                      std::shared_ptr<NoScheduledJobsReminder> reminder = nullptr);
  ~OlderScheduleRunner();

  // The tick every interval (30 seconds unless told) on the runner's thread, until stop().
  void start(std::chrono::steady_clock::duration interval = kTickInterval);
  void stop();
  // One tick.
  void readReferenceFile();

  // The continuous backup's start and end.
  void continuousBackupStarted();
  void continuousBackupEnded();
  // The after-schedule update is done: later ticks may start jobs again.
  void scheduleHandled();
  // Runs work on the runner's queue after the delay (on the clock); dropped when the runner stops.
  void runLater(std::chrono::steady_clock::duration delay, std::function<void()> work);

  Fields fields() const;
  void withFields(const std::function<void(Fields&)>& change);

  // The account's two "--bw-file=" arguments of the storage utility; nullopt for a name that is no account
  // name or without the throttle file's key.
  static std::optional<std::pair<std::string, std::string>> bandwidthFileArguments(const std::string& account);
  // Sets mBandwidthFilePath1 and 2 for the account (empty when it has none).
  void setZTSBandwidthFileForUser(const std::string& account);

  // Due: waiting, and 0 to 15 whole minutes late, or late at all with the start-missed setting on.
  static bool isDue(const Item& item, Time now, bool startMissed);
  // The item's owner label up to its first ": ".
  static std::string accountOf(const Item& item);
  // The profile is a local user whose own login details name the item's account.
  static bool belongsToItsProfile(const Item& item);

 private:
  bool startMissed(const Item& item);
  // Waits until the continuous backup has ended; false when it still runs after the waits (or on stop).
  bool waitForContinuousBackup();
  // A passed item gets its next run (an Immediate one goes); true when it was removed.
  bool reschedule(OlderWorkingList& list, std::size_t position, Time now);

  LegacyJobPath& path_;
  Host& host_;
  StartPath startPath_;
  std::shared_ptr<NoScheduledJobsReminder> reminder_;
  std::shared_ptr<platform::Clock> clock_;
  Fields fields_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::unique_ptr<platform::DispatchTimer> timer_;
  using Later = std::pair<std::shared_ptr<std::atomic<bool>>, std::unique_ptr<platform::DispatchTimer>>;
  std::vector<Later> later_;
  std::mutex waitMutex_;
  std::condition_variable waitChanged_;
  std::atomic<bool> stopping_{false};
};

}  // namespace velmor::daemon
