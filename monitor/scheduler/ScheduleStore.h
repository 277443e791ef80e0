// The monitor's model of the machine's scheduled jobs: the list the schedule window shows (every item of
// every account and local user, in archive order, as the archive holds them), the status questions of the
// tray (is a job running, whose, of which kind), and every change of the shared archive. Only the daemon
// writes the archive: a change is an edit of the archive as it is at that moment, aimed at the item it
// names (found again by owner label, kind and backup type), which the daemon makes for this local user's
// own items (ScheduleChangeClient; the monitor waits for its answer while its loop runs), so what the
// daemon, the application or another user changed meanwhile is kept. After each change the list is read
// again, the application is told on the session bus and the daemon gets the profile's two scheduler
// messages (online, then local). Main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleChangeClient.h"
#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::monitor {

class ScheduleStore {
 public:
  using Item = VelmorScheduleItem;

  struct Options {
    std::string archivePath;
    // The local user this monitor serves (the console user).
    std::string consoleUser;
    // `sendData:tag:`; false when the frame did not go out.
    std::function<bool(const nlohmann::json&, int)> sendData;
    // Posts a notification named by a resource key ("updateSchedularUI") on the session bus.
    std::function<void(const std::string&)> post;
    // Told after every change of the list (the window's table reloads).
    std::function<void()> listChanged;
    std::function<void(const std::string&)> trace;
    // How long a change waits for the daemon's answer before it gives up (nothing written, traced).
    std::chrono::milliseconds answerTimeout = std::chrono::seconds(20);
    // Keeps the program's loop (and the main queue) running on the calling thread until done() holds,
    // while a change waits for the daemon's answer. Empty: the answer must come within sendData.
    std::function<void(const std::function<bool()>& done)> waitWhile;
    // Told why a change the person made was not made (the daemon refused it, did not answer or cannot be
    // reached).
    std::function<void(const std::string& reason)> refused;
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

  // The tray's status questions (the running job, its account and kind) are MonitorScheduler's.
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
  // The archive's element of item gets the status, told to no one; false when it is gone or nothing was
  // written.
  bool setStatus(const Item& item, std::uint32_t status);

  // The daemon's answer to a change ("ScheduleChangeResult"), handed on as it arrives.
  void answered(const nlohmann::json& data) { changes_.answered(data); }
  // Why the last change failed, for the person; empty after one that succeeded.
  const std::string& failureReason() const { return failureReason_; }

  // `updateScheduler`: the daemon's two scheduler messages of the profile.
  void updateScheduler() const;

 private:
  // One change through the daemon; edit answers false when it has nothing to write (then nothing is
  // written and the list is reloaded). On success the list becomes what the archive holds and the notices
  // follow (posts "updateSchedularUI" `posts` times, before or after the messages) unless not announced.
  bool change(const std::function<bool(ScheduleArchive::Entries&)>& edit, const std::string& what, int posts = 1,
              bool postsFirst = true, bool announced = true);
  void setList(std::vector<Item> items);
  void trace(const std::string& line) const;

  Options options_;
  ScheduleChangeClient changes_;
  std::string failureReason_;
  std::vector<Item> list_;
};

}  // namespace velmor::monitor
