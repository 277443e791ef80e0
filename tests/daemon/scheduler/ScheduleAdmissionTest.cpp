// Whether a due job may run, the record a refused one leaves, and the watch that stops a running one at
// its cut-off or on a low battery.
#include <gtest/gtest.h>

#include "common/foundation/DKUtilityFiles.h"
#include "daemon/scheduler/ScheduleAdmission.h"
#include "platform/VolumeMonitor.h"
#include "tests/daemon/scheduler/SchedulerFixture.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

// Keeps a scheduler and host of its own for a tick: tickOnce replaces both, while the files
// written below dir_ and the profile's home stay from one call to the next. A test that loops over
// cases therefore has to rewrite or remove the files an earlier case left.
class ScheduleAdmissionTest : public SchedulerFixture {
 protected:
  // The volume monitor options are static state of DKUtility and would outlast the test, so later
  // tests in the process would look at a deleted mount table. Clearing them in the destructor also
  // covers a test that an ASSERT ended early.
  ~ScheduleAdmissionTest() override { DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt); }

  // Runs one tick over a single due item and answers the record it left (nullopt: it started).
  std::optional<testsupport::FakeSchedulerHost::Record> tickOnce(const Item& job) {
    // The old scheduler goes before the host it was given as a raw pointer is replaced on the next
    // line; the other order would leave it pointing at a destroyed host.
    scheduler_.reset();
    fresh_ = std::make_unique<testsupport::FakeSchedulerHost>();
    fresh_->setConsoleUser(profile_->name());
    // Runs before the tick, so operations a test marks as running are already there when the job's
    // admission is decided.
    arrangeHost(*fresh_);
    writeItems({job});
    scheduler().setDaemonController(fresh_.get());
    scheduler().readSchedulerSettingPlist();
    const auto records = fresh_->records();
    // No record has to mean exactly one start. A tick that did neither, for instance because the
    // item was not due, fails here instead of passing as "started".
    if (records.empty()) {
      EXPECT_EQ(fresh_->starts().size(), 1u);
      return std::nullopt;
    }
    // A refusal leaves one record and starts nothing; a job that is both recorded and started
    // fails here.
    EXPECT_TRUE(fresh_->starts().empty());
    EXPECT_EQ(records.size(), 1u);
    return records[0];
  }
  // The local destination: a drive mounted below the volumes root, named in the profile's file.
  void localDestination(bool mounted) {
    const std::string drive = dir_.file("media/Disk");
    std::filesystem::create_directories(drive);
    // The root line is there either way. The drive's line names mount 22, the root, as its parent
    // and the directory made above as its mount point; without it the path is just a folder on the
    // root file system.
    dir_.write("mountinfo",
               "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n" +
                   (mounted ? "40 22 8:17 / " + drive + " rw,relatime - ext4 /dev/sdb1 rw\n" : ""));
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.file("mountinfo");
    options.volumesRoot = dir_.file("media");
    DKUtility::setVolumeMonitorOptionsForTesting(options);
    ownedText(".local/share/velmor/acct/DestinationDrive.plist", drive);
    ownedText(".local/share/velmor/acct/DestinationDrivePermissionCheck", "");
  }

  // Stays in force once a test has set it, because tickOnce applies it to the new host it makes at
  // each call. The default changes nothing.
  std::function<void(testsupport::FakeSchedulerHost&)> arrangeHost = [](testsupport::FakeSchedulerHost&) {};
  // Outlives tickOnce on purpose: the scheduler still points at it, and the tests of running jobs
  // tick again and then read its stops.
  std::unique_ptr<testsupport::FakeSchedulerHost> fresh_;
};

// A refusal uses up the occurrence: the item goes from 10 March 10:00 to 11 March 10:00 and is
// scheduled again, so later ticks that day do not find the same run still due.
TEST_F(ScheduleAdmissionTest, DisabledSchedulesSkipWithoutALinkToTheLogsAndMoveOn) {
  dir_.write("state/SchedulerStatus.txt", "0");
  const Time now = localTime(2027, 3, 10, 10, 0);
  const auto record = tickOnce(item(now));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->error, "You have disabled all scheduled jobs.");
  EXPECT_FALSE(record->shouldAddViewLogs);
  EXPECT_EQ(record->logsUpdateType, 5);
  EXPECT_EQ(items()[0].scheduleTime(), localTime(2027, 3, 11, 10, 0));
  EXPECT_EQ(items()[0].status(), Item::kScheduled);
  // Anything but exactly "0" leaves them on.
  dir_.write("state/SchedulerStatus.txt", "0\n");
  // The newline is the whole difference from the first tick. The text is compared untrimmed, so
  // the job starts and tickOnce returns nullopt.
  EXPECT_FALSE(tickOnce(item(now)));
}

// The profile's own switch leads to the same text and the same missing log link as the daemon's
// state file, but it is read from the profile's home, where the profile can put something other
// than a plain file.
TEST_F(ScheduleAdmissionTest, TheProfilesMonitorDisablesItsSchedulesThroughAPlainFileOfItsOwn) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  const std::string state = ".config/velmor/SchedulesState.txt";
  ownedText(state, "0");
  const auto record = tickOnce(item(now));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->error, "You have disabled all scheduled jobs.");
  EXPECT_FALSE(record->shouldAddViewLogs);
  // Enabled or paused, the job runs.
  for (const char* text : {"1", "2"}) {
    ownedText(state, text);
    EXPECT_FALSE(tickOnce(item(now))) << text;
  }
  // A link in its place is not followed, even to a file of the profile that says "0".
  ownedText(".config/velmor/Other.txt", "0");
  // The loop left a plain file holding "2" here, and create_symlink throws when the path already
  // exists.
  std::filesystem::remove(home(state));
  std::filesystem::create_symlink(home(".config/velmor/Other.txt"), home(state));
  // Had the link been followed, the "0" behind it would have refused the job, so a start shows
  // that the target's text was not used.
  EXPECT_FALSE(tickOnce(item(now)));
}

// The checks do not stop at the first failure; a later one replaces the text of an earlier one.
// Re-indexing together with an ejected drive gives the destination text, and an expired account on
// top of both gives the account text. Changing the order of the checks changes what the user
// reads.
TEST_F(ScheduleAdmissionTest, ALocalBackupIsRefusedWithTheTextOfTheLastFailingCheck) {
  const std::string destination =
      "Unable to perform scheduled local backup as destination volume has been ejected or lack proper "
      "permissions. Please choose another volume.";
  const std::string reindexing =
      "Unable to perform scheduled local backup as database re-indexing is in progress.";
  // A text of nullopt stands for a job that starts; otherwise it is the exact error expected in
  // the record.
  struct Case {
    const char* name;
    bool reindexing;
    bool mounted;
    const char* accstat;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"re-indexing and ejected", true, false, "Y", destination},
      {"re-indexing alone", true, true, "Y", reindexing},
      {"cancelled", false, true, "C",
       std::string(
           "Unable to perform the local backup operation.\nReason: Account 'acct' has been canceled.")},
      {"expired after both others", true, false, "E",
       std::string("Unable to perform the local backup operation.\nReason: Account has been expired.")},
      {"under maintenance", false, true, "M",
       std::string("Unable to perform the local backup operation.\nReason: Account is under maintenance")},
      {"all fine", false, true, "Y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker counts by being there, its content is empty, and it would survive from the
    // previous case. Removing a file that does not exist is no error for this call.
    std::filesystem::remove(dir_.file("state/Reindexing"));
    if (c.reindexing) dir_.write("state/Reindexing", "");
    localDestination(c.mounted);
    rootPlist("state/users/acct/UserInfo.plist", PlistValue(PlistDict{{"accstat", c.accstat}}));
    Item local = item(localTime(2027, 3, 10, 10, 0));
    // Type 1 makes this a local backup, so the drive and the re-indexing marker matter for it.
    local.setBackupType(1);
    const auto record = tickOnce(local);
    // Has to be an ASSERT: past this point a record implies an expected text, and *c.text below
    // would be undefined on an empty optional.
    ASSERT_EQ(record.has_value(), c.text.has_value());
    if (!record) continue;
    EXPECT_EQ(record->error, *c.text);
    EXPECT_EQ(record->logsUpdateType, 5);
  }
}

// The limit itself counts as low: with a limit of 20, a capacity of 20 is refused and 21 runs. The
// same 19 percent lets the job run when the battery reports "Full", when the account's rule is
// off, or when the job is an immediate one.
TEST_F(ScheduleAdmissionTest, ALowBatterySkipsDailyAndSelectedDaysBackupsOnly) {
  const std::string low = "Backup has been skipped due to low battery.";
  struct Case {
    const char* name;
    int capacity;
    const char* status;
    std::uint32_t frequency;
    int ruleOn;
    bool refused;
  };
  const Case cases[] = {
      {"19 of 20", 19, "Discharging", Item::kDaily, 1, true},
      {"20 of 20", 20, "Discharging", Item::kDaily, 1, true},
      {"21 of 20", 21, "Discharging", Item::kDaily, 1, false},
      {"selected days", 19, "Discharging", Item::kSelectedDays, 1, true},
      {"Immediate", 19, "Discharging", Item::kImmediate, 1, false},
      {"charged", 19, "Full", Item::kDaily, 1, false},
      {"rule off", 19, "Discharging", Item::kDaily, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    battery(c.capacity, c.status);
    accountDefaults(PlistDict{{"batteryButtonStatus", c.ruleOn}, {"batteryPercent", 20}});
    Item job = item(localTime(2027, 3, 10, 10, 0) + 30s, c.frequency);
    // All seven week days are chosen, so the selected-days case is due whatever day the test clock
    // shows.
    job.setSelectedDaysForSchedule(std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6});
    const auto record = tickOnce(job);
    ASSERT_EQ(record.has_value(), c.refused);
    if (record) {
      EXPECT_EQ(record->error, low);
    }
  }
}

// Numbers 0 and 2 are both marked as running, yet each job is refused with the text of its own
// kind: the backup names the interactive backup, the restore the interactive restore. These
// records carry update type 1, unlike the 5 of the refusals tested above.
TEST_F(ScheduleAdmissionTest, AnOperationOfTheAccountInItsSlotHoldsTheScheduledJobBack) {
  arrangeHost = [](testsupport::FakeSchedulerHost& host) {
    host.setRunning("acct", 0);
    host.setRunning("acct", 2);
  };
  ownedText(".local/share/velmor/acct/RestorePath", home("restored"));
  const Time now = localTime(2027, 3, 10, 10, 0);
  const auto backup = tickOnce(item(now));
  ASSERT_TRUE(backup);
  EXPECT_EQ(
      backup->error,
      "Scheduled backup has been skipped because Interactive backup is in progress. The scheduled backup "
      "may reinitiate at the next scheduled frequency.");
  EXPECT_EQ(backup->logsUpdateType, 1);
  Item restore = item(now);
  // Schedule type 1 together with backup type 3 makes the item a restore, which is what selects
  // the restore wording below.
  restore.setScheduleType(1);
  restore.setBackupType(3);
  const auto restoreRecord = tickOnce(restore);
  ASSERT_TRUE(restoreRecord);
  EXPECT_EQ(
      restoreRecord->error,
      "Scheduled restore has been skipped because Interactive restore is in progress. The scheduled restore "
      "may reinitiate at the next scheduled frequency.");
  EXPECT_EQ(restoreRecord->logsUpdateType, 1);
}

// The stop depends on the cut-off lying between the job's start and the tick, not on a tick
// landing near it. A job from 17:00 runs on at 17:59:55, stops at 18:00:05 and also stops at 19:30
// if no tick came before; one started at 18:30 is past that day's cut-off and runs on.
TEST_F(ScheduleAdmissionTest, TheCutOffStopsARunningBackupOnceWhenItsTimeOfDayHasCome) {
  // Only the time of day of this date matters: the day in 2020 is long gone, yet the job is still
  // running at 17:59:55.
  rootPlist("state/users/acct/NotificationDetails.plist",
            PlistValue(PlistDict{{"EnableCutoffTimeKey", true},
                                 {"CutoffTimeKey", platform::PlistDate{localTime(2020, 1, 1, 18, 0, 0)}}}));
  struct Case {
    const char* name;
    Time started;
    Time tick;
    bool stops;
  };
  const Case cases[] = {
      {"before", localTime(2027, 3, 10, 17, 0), localTime(2027, 3, 10, 17, 59, 55), false},
      {"18:00:05", localTime(2027, 3, 10, 17, 0), localTime(2027, 3, 10, 18, 0, 5), true},
      {"18:00:35", localTime(2027, 3, 10, 17, 0), localTime(2027, 3, 10, 18, 0, 35), true},
      {"18:01:05", localTime(2027, 3, 10, 17, 0), localTime(2027, 3, 10, 18, 1, 5), true},
      {"after missed ticks", localTime(2027, 3, 10, 17, 0), localTime(2027, 3, 10, 19, 30), true},
      {"started after the cut-off", localTime(2027, 3, 10, 18, 30), localTime(2027, 3, 10, 18, 31), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock goes to the start time first so that the item is due and the job counts as started
    // then. Later cases set the clock back again, which works because tickOnce begins with a new
    // scheduler.
    setNow(c.started);
    ASSERT_FALSE(tickOnce(item(c.started)));
    setNow(c.tick);
    scheduler().readSchedulerSettingPlist();
    // A second tick never stops or records it twice.
    scheduler().readSchedulerSettingPlist();
    const auto stops = fresh_->stops();
    ASSERT_EQ(stops.size(), c.stops ? 1u : 0u);
    if (!c.stops) continue;
    // The second value is the reason for the stop: 1 for the cut-off here, 2 for the low battery
    // in the next test.
    EXPECT_EQ(stops[0].second, 1);
    // The details have to identify the running job by kind, account and profile, since the host is
    // told nothing else about which operation to stop.
    EXPECT_EQ(stops[0].first["operationStartType"], 1);
    EXPECT_EQ(stops[0].first["operationType"], 0);
    EXPECT_EQ(stops[0].first["userName"], "acct");
    EXPECT_EQ(stops[0].first["profileName"], profile_->name());
  }
}

// The job has to be admitted before the battery falls, because a low battery at the start would
// refuse the backup and leave nothing to stop. Hence the 50 percent at first and the drop to 10
// between the ticks.
TEST_F(ScheduleAdmissionTest, ARunningBackupStopsOnALowBatteryButARestoreNeverStops) {
  battery(50, "Discharging");
  accountDefaults(PlistDict{{"batteryButtonStatus", 1}, {"batteryPercent", 20}});
  rootPlist("state/users/acct/NotificationDetails.plist",
            PlistValue(PlistDict{{"EnableCutoffTimeKey", true},
                                 {"CutoffTimeKey", platform::PlistDate{localTime(2020, 1, 1, 10, 30, 0)}}}));
  ownedText(".local/share/velmor/acct/RestorePath", home("restored"));
  const Time now = localTime(2027, 3, 10, 10, 0);
  Item restore = item(now);
  restore.setScheduleType(1);
  restore.setBackupType(3);
  ASSERT_FALSE(tickOnce(restore));
  battery(10, "Discharging");
  // At 10:45 both reasons hold at once, the cut-off of 10:30 has passed and 10 percent is below
  // the limit of 20, and still the restore goes on.
  setNow(now + 45min);
  scheduler().readSchedulerSettingPlist();
  EXPECT_TRUE(fresh_->stops().empty());

  // Battery and clock both go back first; at 10 percent the daily backup would be skipped at
  // admission.
  battery(50, "Discharging");
  setNow(now);
  ASSERT_FALSE(tickOnce(item(now)));
  battery(10, "Discharging");
  // 10:05 is before the 10:30 cut-off, so the battery is the sole reason left and the stop must
  // carry 2.
  setNow(now + 5min);
  scheduler().readSchedulerSettingPlist();
  ASSERT_EQ(fresh_->stops().size(), 1u);
  EXPECT_EQ(fresh_->stops()[0].second, 2);
}

}  // namespace
}  // namespace velmor::daemon
