// The monitor's model of the machine's scheduled jobs: the list the schedule window shows (every item of
// every account and local user, in archive order), the status questions of the tray (is a job running,
// whose, of which kind), and every change of the shared archive. A change is one locked update of the
// archive as it is at that moment, aimed at the item it names (found again by owner label, kind and backup
// type), so what the daemon, the application or another user changed meanwhile is kept; the archive is
// never deleted first. After each write the application is told on the session bus and the daemon gets
// the profile's two scheduler messages (online, then local). Main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/DispatchQueue.h"

namespace velmor::monitor {

class ScheduleStore {
 public:
  using Item = VelmorScheduleItem;

  struct Options {
    std::string archivePath;
    // The local user this monitor serves (the console user).
    std::string consoleUser;
    // `isZTSUser:` of an account name.
    std::function<bool(const std::string&)> isZTSUser;
    // `sendData:tag:`; false when the frame did not go out.
    std::function<bool(const nlohmann::json&, int)> sendData;
    // Posts a notification named by a resource key ("updateSchedularUI") on the session bus.
    std::function<void(const std::string&)> post;
    // Told after every change of the list (the window's table reloads).
    std::function<void()> listChanged;
    std::function<void(const std::string&)> trace;
    // How long a change waits for the archive's lock before it gives up (nothing written, traced).
    std::chrono::milliseconds lockTimeout = std::chrono::seconds(10);
    // Set: a change waits for the lock on the store's serial queue while this keeps the program's loop
    // (and the main queue) running on the calling thread until done() holds. Empty: on the calling thread.
    std::function<void(const std::function<bool()>& done)> waitWhile;
  };

  explicit ScheduleStore(Options options);

  // --- Reading ---
  // `velmorSchedulerDetailsForAllUsers`: the archive's items now; nullopt when it is missing or unreadable.
  std::optional<std::vector<Item>> velmorSchedulerDetailsForAllUsers() const;
  // `configuredSchedules`.
  const std::vector<Item>& configuredSchedules() const { return list_; }
  // `velmorSchedulerDetailsForUser:`: the items of the list with that owner label.
  std::vector<Item> velmorSchedulerDetailsForUser(const std::string& label) const;
  // `velmorInitializeSchedulerSettings` and the reload of `ReloadSchedules:`: the list from the archive.
  void velmorInitializeSchedulerSettings();
  const std::string& consoleUser() const { return options_.consoleUser; }

  // --- Status questions (each reads the archive anew) ---
  bool isScheduleBackupInProgress();
  bool isScheduleBackupInProgressForUser(const std::string& label) const;
  // `scheduleOperationType`: the first running item is a restore.
  bool scheduleOperationType() const;
  std::optional<Item> getRunningSchedule() const;
  const std::string& currentscheduleuser() const { return currentUser_; }
  void setCurrentScheduleUser() { currentUser_.clear(); }
  int currentScheduleType() const { return currentType_; }
  void setCurrentScheduleType(int type) { currentType_ = type; }
  // `isItemCompleted:`: false while the item (owner label, kind, backup type, rule and time) is in the
  // list with a status other than completed.
  bool isItemCompleted(const Item& item) const;

  // --- Changes: each one locked update, then the notices; false when nothing was written ---
  // `velmoraddSchedulerDetails:`.
  bool velmoraddSchedulerDetails(const Item& item);
  // `velmorDeleteSchedulerDeatils:`: the archive's element of that item goes; an item another program
  // changed or removed meanwhile is left (traced).
  bool velmorDeleteSchedulerDeatils(const Item& item);
  // `velmorDeleteSchedulerDeatilsAtIndices:` with rows of the list: the messages, then two notices.
  bool velmorDeleteSchedulerDeatilsAtIndices(const std::vector<std::size_t>& rows);
  // `velmorUpdateSchedule:`: the first archived item of edited's owner label, kind, backup type and status
  // (and for an immediate one, equal to it) becomes item, keeping the stored keys item does not set. No
  // match changes nothing (traced, then reloaded).
  bool velmorUpdateSchedule(const Item& item, const Item& edited);
  // `removeSchduleJobsForUser:itemType:backupType:`: the first restore (type 1) or the first backup of
  // that backup type (type 0) of the label goes; written in every case.
  bool removeSchduleJobsForUser(const std::string& label, int type, int backupType);
  // `deleteExistingJobOnEditingOnce:`: every immediate item of the account goes.
  bool deleteExistingJobOnEditingOnce(const std::string& account);
  // A once item edited into a repeating one: every immediate item of the account goes and item is added,
  // in one update.
  bool replaceImmediateItems(const std::string& account, const Item& item);
  // `checkExistanceOfOnceForSameUser:`: the account's immediate items merge into one (announced too).
  bool checkExistanceOfOnceForSameUser(const Item& item);

  // `updateScheduler`: the daemon's two scheduler messages of the profile.
  void updateScheduler() const;

 private:
  // One locked update; edit answers false when it has nothing to write (then nothing is written and the
  // list is reloaded). On success the list becomes what was written and the notices follow (posts
  // "updateSchedularUI" `posts` times, before or after the messages).
  bool change(const std::function<bool(ScheduleArchive::Entries&)>& edit, const std::string& what, int posts = 1,
              bool postsFirst = true);
  void setList(std::vector<Item> items);
  void trace(const std::string& line) const;
  std::string accountOf(const Item& item) const;

  Options options_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  // The queue's thread while it runs a change: its trace lines wait for the calling thread.
  std::atomic<std::thread::id> worker_{};
  mutable std::vector<std::string> deferredTraces_;
  // A change is waiting for its lock: another one (from the loop kept running meanwhile) is refused.
  bool changing_ = false;
  std::vector<Item> list_;
  std::string currentUser_;
  int currentType_ = 0;
};

}  // namespace velmor::monitor
