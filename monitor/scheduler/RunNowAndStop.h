// Run now and stop: the immediate backup item that the daemon's watcher starts 45 seconds on, and the stop
// of the running scheduled job. A stop marks the schedule-state file "3" (the person stopped it) and then
// asks the daemon; a stop that cannot go out writes nothing, and one the link refuses after the mark puts
// the file's previous text back, so no stale "3" blocks the next immediate backup. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VelmorScheduleItem.h"
#include "monitor/scheduler/SchedulerPathTable.h"
#include "monitor/scheduler/ScheduleStore.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class RunNowAndStop {
 public:
  using Item = VelmorScheduleItem;

  struct Options {
    // The plan file, a format taking the account name (UserInfoPath).
    std::string planFileFormat;
    // The monitor's schedule state ("0" disabled, "1" enabled, "2" paused).
    std::string schedulesStatusFile;
    std::shared_ptr<platform::Clock> clock;
    // The link to the daemon is up.
    std::function<bool()> linkUp;
    // The core operation with action 3 through the monitor controller; false when it did not go out.
    std::function<bool()> sendStop;
    // A modal question: 1 for the default button, 0 for the alternate.
    std::function<int(const std::string& text, const std::string& defaultTitle, const std::optional<std::string>& alternate)>
        ask;
    // The small window that says an immediate backup was scheduled.
    std::function<void(const std::string& text)> showScheduledWindow;
    // `reSetSchedulerProgressWindow` of the monitor controller.
    std::function<void()> resetProgressWindow;
    std::function<void(const std::string&)> trace;
  };

  RunNowAndStop(Options options, const SchedulerPathTable& paths, ScheduleStore& store);

  // `backupNow`: the signed-in account's immediate backup, stored; nullopt when there are no login details,
  // no backup set (the person is told to choose one) or the daemon refused it (the store says why); nothing
  // is written then.
  std::optional<Item> backupNow();

  // The stop request: "3" into the schedule-state file, then the stop to the daemon. false when the stop
  // did not go out (the file then holds what it held).
  bool sendStopRequest();

  // `stopRunningSchedule:` over the table's rows: the first running row, else the selected one. The
  // question goes to askSheet (1 for "Proceed"); true when a stop went out.
  bool stopRunningSchedule(const std::vector<Item>& rows, std::optional<std::size_t> selected,
                           const std::function<int(const std::string&, const std::string&,
                                                   const std::optional<std::string>&)>& askSheet);
  // `stopSchedulerSubmenu`: asks, stops, marks the schedules enabled and resets the progress window.
  bool stopSchedulerSubmenu();
  // `stopScheduleFromMenu:` for the selected row.
  bool stopScheduleFromMenu(const std::optional<Item>& selected);

  // The account's plan allows no backup of this computer.
  bool planIsReadOnly(const std::string& account) const;

  static constexpr const char* kStopQuestion = "Are you sure you wish to stop the scheduled job operation?";
  static constexpr const char* kSelectRunning =
      "Please select the respective scheduled job that is currently in progress to stop the backup operation of the same.";
  static constexpr const char* kNoBackupSet =
      "No files or folders are chosen for backup. Choose them in the application's Backup tab first.";
  static constexpr const char* kScheduledText =
      "The immediate backup has been scheduled, it will commence in a few seconds";

 private:
  void trace(const std::string& line) const;
  std::optional<platform::PlistDict> loginDetails() const;

  Options options_;
  const SchedulerPathTable& paths_;
  ScheduleStore& store_;
};

}  // namespace velmor::monitor
