// The schedule watcher's tick: which item is due, what one tick starts, the request it sends, what a refused
// or failed start leaves, and the set-up at daemon start.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platform/PropertyList.h"
#include "tests/daemon/scheduler/SchedulerFixture.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

// The tests in the second namespace block below use this class too: an unnamed namespace is one
// and the same throughout a source file.
class VelmorSchedulerControllerTest : public SchedulerFixture {};

// Each row stores one item at a distance from 10:00 and runs a single tick. Lateness counts in
// whole minutes: 15 min 59 s still starts, 16 min does not, unless the start-missed switch or the
// item's restart flag lifts the limit.
TEST_F(VelmorSchedulerControllerTest, DueWindowStartsAtMostAMinuteAheadAndUpToFifteenMinutesLate) {
  struct Case {
    const char* name;
    std::chrono::seconds offset;  // of the item's time from now
    bool startMissed;
    bool restart;
    bool starts;
  };
  const Case cases[] = {
      {"45 s ahead", 45s, false, false, true},
      {"61 s ahead", 61s, false, false, false},
      {"passed 15:59", -(15min + 59s), false, false, true},
      {"passed 16:00", -16min, false, false, false},
      {"passed 16:00, start-missed on", -16min, true, false, true},
      {"passed 16:00, restart set", -16min, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row, so that starts() counts this row's start alone.
    testsupport::FakeSchedulerHost fresh;
    fresh.setConsoleUser(profile_->name());
    // A row that started its item leaves the running flag set, and the next tick would then read
    // no schedules. Dropping the scheduler makes the next scheduler() call build one without the
    // flag.
    scheduler_.reset();
    ownedPlist(".config/velmor/acct/NotificationDetails.plist",
               PlistDict{{"startMissedJobState", c.startMissed}});
    const Time now = localTime(2027, 3, 10, 10, 0);
    setNow(now);
    Item due = item(now + c.offset);
    due.setScheduleBackupWillRestart(c.restart);
    writeItems({due});
    // This call also builds the scheduler, so set-up has gone over the stored item before the tick
    // sees it.
    scheduler().setDaemonController(&fresh);
    scheduler().readSchedulerSettingPlist();
    EXPECT_EQ(fresh.starts().size(), c.starts ? 1u : 0u);
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0].status(), c.starts ? Item::kInProgress : Item::kScheduled);
    // The flag in memory and the stored status must agree, both for a start and for none.
    EXPECT_EQ(scheduler().isAnyScheduleOperationInProgress(), c.starts);
    // Only the plain 16-minute row gets here: 10:00 less 16 minutes is 9:44, so the next run is
    // 9:44 on the 11th. The item 61 s ahead has not passed, and its time is not checked.
    if (!c.starts && c.offset < 0s) {
      // Not started and passed: moved on to tomorrow at its time.
      EXPECT_EQ(items()[0].scheduleTime(), localTime(2027, 3, 11, 9, 44));
    }
  }
}

TEST_F(VelmorSchedulerControllerTest, OneTickStartsOneItemAndOnlyADueImmediateItemGoesFirst) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  // This item is one minute late and the next one two, yet this one starts: among due items the
  // place in the archive decides, not how long they have waited.
  Item first = item(now - 1min);
  first.setDestination("first");
  Item second = item(now - 2min);
  second.setDestination("second");
  // An Immediate item hours ahead holds nothing back.
  Item later = item(now + 3h, Item::kImmediate);
  // The started item goes to the end, so the order after the tick is later, second, first; index 1
  // below is therefore the second item.
  writeItems({later, first, second});
  scheduler().readSchedulerSettingPlist();
  ASSERT_EQ(host_.starts().size(), 1u);
  // The started item moved to the end; the second still waits.
  const auto afterFirst = items();
  ASSERT_EQ(afterFirst.size(), 3u);
  EXPECT_EQ(afterFirst.back().destination(), "first");
  EXPECT_EQ(afterFirst.back().status(), Item::kInProgress);
  EXPECT_EQ(afterFirst[1].status(), Item::kScheduled);

  // A due Immediate item is taken before the others, wherever it stands.
  scheduler_.reset();
  testsupport::FakeSchedulerHost fresh;
  fresh.setConsoleUser(profile_->name());
  // Thirty seconds ahead lies inside the one-minute window, so this item is due, unlike the one
  // three hours ahead above.
  Item now1 = item(now + 30s, Item::kImmediate);
  now1.setDestination("immediate");
  writeItems({first, now1});
  scheduler().setDaemonController(&fresh);
  scheduler().readSchedulerSettingPlist();
  ASSERT_EQ(fresh.starts().size(), 1u);
  EXPECT_EQ(items().back().destination(), "immediate");
  // The immediate item was last before the tick as well, so its place proves little; that the
  // other due item still waits shows which one was taken.
  EXPECT_EQ(items().front().status(), Item::kScheduled);
}

TEST_F(VelmorSchedulerControllerTest, ContinuousProtectionStopsBeforeAScheduledBackupStarts) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  writeItems({item(now)});
  // Set before the tick, as the scheduler asks the host to stop protection only on the way to a
  // start. The recorded calls keep their order, which is the point here: stopping after the start
  // would let both run together.
  host_.setCDPRunning(true);
  scheduler().readSchedulerSettingPlist();
  const auto calls = host_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "stopCDP");
  EXPECT_EQ(calls[1], "start");
}

// Calls scheduleRequestForItem directly, so no tick runs, nothing starts and one scheduler can
// serve all rows.
TEST_F(VelmorSchedulerControllerTest, TheRequestNamesTheOperationOfTheItem) {
  ownedText(".local/share/velmor/acct/RestorePath", "/home/elsewhere/restored");
  // Plain text in spite of the .plist name; the path must come out unchanged as
  // localBackupDestination in the third row.
  ownedText(".local/share/velmor/acct/DestinationDrive.plist", "/media/Disk");
  struct Case {
    std::uint32_t scheduleType, backupType;
    int accountType;
    int operationType, detailedType, serverType;
    nlohmann::json data;
  };
  // The first three numbers go in, the next three are expected out. Schedule type 1 with backup
  // type 3 is the restore, which carries the restore location; backup type 1 carries the drive's
  // path; the other two rows carry an empty object. Account types 0, 2, 3 and 1 give server types
  // 0, 1, 3 and 0.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, nlohmann::json::object()},
      {0, 2, 2, 0, 1, 1, nlohmann::json::object()},
      {0, 1, 3, 1, 8, 3, {{"localBackupDestination", "/media/Disk"}}},
      {1, 3, 1, 2, 2, 0, {{"restoreLocation", "/home/elsewhere/restored"}}},
  };
  for (const Case& c : cases) {
    Item job = item(localTime(2027, 3, 10, 10, 0));
    job.setScheduleType(c.scheduleType);
    job.setBackupType(c.backupType);
    // "account: profile" names the account alone.
    job.setVelmorUserName(std::string(kAccount) + ": " + profile_->name());
    // Changed on the host between rows while the scheduler stays the same, so the type has to be
    // asked for at each request and not kept from set-up.
    host_.setAccountType(c.accountType);
    const auto request = scheduler().scheduleRequestForItem(job);
    ASSERT_TRUE(request) << c.backupType;
    EXPECT_EQ(request->userName(), kAccount);
    EXPECT_EQ(request->profileName(), profile_->name());
    EXPECT_EQ(request->operationStartType(), 1);
    EXPECT_EQ(request->actionType(), 0);
    EXPECT_EQ(request->operationType(), c.operationType);
    EXPECT_EQ(request->operationDetailedType(), c.detailedType);
    EXPECT_EQ(request->serverType(), c.serverType);
    EXPECT_EQ(request->operationData(), c.data);
  }
  Item unknown = item(localTime(2027, 3, 10, 10, 0));
  // An unknown backup type gives no request at all, instead of falling back to some default
  // operation.
  unknown.setBackupType(7);
  EXPECT_FALSE(scheduler().scheduleRequestForItem(unknown));
}

// The three rows fail at different points, but each must end alike: no job marked as running, the
// item waiting for tomorrow, and one record that carries an error.
TEST_F(VelmorSchedulerControllerTest, AStartThatDoesNotGoOutLeavesTheWatcherFreeAndTheItemOnItsNextRun) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  struct Case {
    const char* name;
    // Prepares the row's host before the scheduler sees it. The restore row needs nothing here: it
    // fails because this test writes no RestorePath file.
    std::function<void(testsupport::FakeSchedulerHost&)> arrange;
    std::uint32_t scheduleType;
  };
  const Case cases[] = {
      {"refused by the switch", [](testsupport::FakeSchedulerHost& h) { h.setStartAnswer(false); }, 0},
      {"the start throws",
       [](testsupport::FakeSchedulerHost& h) {
         // The exception has to be caught inside the tick; if it came out of
         // readSchedulerSettingPlist, the test would fail there.
         h.onStart([]() -> bool { throw std::runtime_error("boom"); });
       },
       0},
      {"restore without a restore location", [](testsupport::FakeSchedulerHost&) {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scheduler_.reset();
    testsupport::FakeSchedulerHost fresh;
    fresh.setConsoleUser(profile_->name());
    c.arrange(fresh);
    Item job = item(now);
    job.setScheduleType(c.scheduleType);
    // Backup type 3 goes with schedule type 1, the pairing that the request test uses for a
    // restore.
    job.setBackupType(c.scheduleType == 1 ? 3 : 0);
    writeItems({job});
    scheduler().setDaemonController(&fresh);
    scheduler().readSchedulerSettingPlist();
    // A flag left set here would block all later ticks, as no job exists whose end could clear it.
    EXPECT_FALSE(scheduler().isAnyScheduleOperationInProgress());
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0].status(), Item::kScheduled);
    // The time of day is kept and the date moves on by one, so the next tick does not find the
    // same item due again.
    EXPECT_EQ(items()[0].scheduleTime(), localTime(2027, 3, 11, 10, 0));
    ASSERT_EQ(fresh.records().size(), 1u);
    EXPECT_FALSE(fresh.records()[0].error.empty());
    EXPECT_EQ(fresh.records()[0].logsUpdateType, 5);
  }
}

TEST_F(VelmorSchedulerControllerTest, AnItemOfAProfileWithoutTheAccountsLoginDetailsIsSkippedWithItsReason) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  Item foreign = item(now);
  // SetUp wrote login details for "acct" only, so the profile has none for this account. Both name
  // fields are changed to keep the item consistent in itself.
  foreign.setVelmorUserName("other");
  foreign.setUsername("other: " + profile_->name());
  writeItems({foreign});
  scheduler().readSchedulerSettingPlist();
  EXPECT_TRUE(host_.starts().empty());
  ASSERT_EQ(host_.records().size(), 1u);
  EXPECT_NE(host_.records()[0].error.find("not signed in"), std::string::npos);
  // A skipped item is moved on just like a failed start; left at 10:00 it would be due again at
  // the next tick and be reported again.
  EXPECT_EQ(items()[0].scheduleTime(), localTime(2027, 3, 11, 10, 0));
  EXPECT_FALSE(scheduler().isAnyScheduleOperationInProgress());
}

TEST_F(VelmorSchedulerControllerTest, WhileAJobRunsTheTickReadsNoSchedules) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  // Both items are due, so only the running flag can hold the second one back. The starts go 1,
  // still 1 after the second tick, then 2 once the flag is cleared.
  writeItems({item(now), item(now - 1min)});
  scheduler().readSchedulerSettingPlist();
  scheduler().readSchedulerSettingPlist();
  EXPECT_EQ(host_.starts().size(), 1u);
  // Clears the flag only; the first item stays in progress in the archive, so the next tick takes
  // the one that still waits.
  scheduler().resetSchedulerFlagOnScheduleOperationCompletion();
  scheduler().readSchedulerSettingPlist();
  EXPECT_EQ(host_.starts().size(), 2u);
}

TEST_F(VelmorSchedulerControllerTest, SetUpNormalisesOlderItemsAndClearsStatesOfAnEarlierRun) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  // A weekdays item becomes a selected-days item on the weekday of its own date. Days count from
  // Monday as 1, so this Friday gives {5}.
  Item weekdays = item(localTime(2027, 3, 12, 9, 0), Item::kWeekdays);  // a Friday
  weekdays.setDestination("weekdays");
  // Selected days without a selection become Monday to Friday, 1 to 5.
  Item noDays = item(now + 1h, Item::kSelectedDays);
  noDays.setDestination("no days");
  Item running = item(now - 2h);
  // No job can be running when the scheduler has just been made, so this status is left from
  // before and goes back to scheduled.
  running.setStatus(Item::kInProgress);
  running.setDestination("running");
  Item cancelled = item(now - 3h);
  cancelled.setStatus(Item::kCanceled);
  cancelled.setDestination("cancelled");
  // An immediate item has no next run, so one whose time has passed is removed: seven items are
  // written and six remain.
  Item passedOnce = item(now - 1h, Item::kImmediate);
  passedOnce.setDestination("passed immediate");
  Item relative = item(now + 2h);
  // The name lacks its profile; set-up completes it to the "account: profile" form.
  relative.setUsername("acct");
  relative.setDestination("relative");
  ownedText(".ref", "");
  relative.setProcessReferenceFile(".ref");
  // A path that climbs out of the home is never looked for.
  Item climbing = item(now + 4h);
  climbing.setDestination("climbing");
  climbing.setProcessReferenceFile("../outside");
  // The file really exists, so the reference stays as it was because the path climbs out, and not
  // because nothing was found.
  std::ofstream(profile_->home() + "/../outside") << "";
  writeItems({weekdays, noDays, running, cancelled, passedOnce, relative, climbing});
  // Building the scheduler is the whole action under test; no tick runs.
  scheduler();
  std::map<std::string, Item> byName;
  // Keyed by destination, since set-up may drop or move items. emplace ignores a key it already
  // has, so a lost destination shows in the size check.
  for (const Item& i : items()) byName.emplace(i.destination(), i);
  ASSERT_EQ(byName.size(), 6u);
  EXPECT_EQ(byName.at("climbing").processReferenceFile(), "../outside");
  EXPECT_FALSE(byName.count("passed immediate"));
  EXPECT_EQ(byName.at("weekdays").frequency(), Item::kSelectedDays);
  EXPECT_EQ(byName.at("weekdays").selectedDaysForSchedule(), std::vector<std::int64_t>{5});
  EXPECT_EQ(byName.at("no days").selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(byName.at("running").status(), Item::kScheduled);
  // Only the status is reset. The time stays at 8:00, and it is left to the tick to judge how late
  // the item is.
  EXPECT_EQ(byName.at("running").scheduleTime(), now - 2h);
  EXPECT_EQ(byName.at("cancelled").status(), Item::kScheduled);
  EXPECT_EQ(byName.at("relative").processReferenceFile(), home(".ref"));
  EXPECT_EQ(byName.at("relative").username(), "acct: " + profile_->name());
}

TEST_F(VelmorSchedulerControllerTest, AWeekdaysItemWrittenWhileTheDaemonRunsIsNormalisedAtTheTick) {
  // Set-up runs before the archive exists, so the change seen below can only come from the tick.
  // The item is two days ahead and nothing starts.
  scheduler();
  writeItems({item(localTime(2027, 3, 12, 9, 0), Item::kWeekdays)});
  scheduler().readSchedulerSettingPlist();
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].frequency(), Item::kSelectedDays);
  EXPECT_EQ(items()[0].selectedDaysForSchedule(), std::vector<std::int64_t>{5});
}

TEST_F(VelmorSchedulerControllerTest, TheEndOfAJobResetsItsItemAndWritesTheMarks) {
  const Time now = localTime(2027, 3, 10, 10, 0);
  writeItems({item(now)});
  scheduler().readSchedulerSettingPlist();
  ASSERT_EQ(host_.starts().size(), 1u);
  // The job ends at 10:40, but the next run is 10:00 tomorrow: it is worked out from the item's
  // time and not from the end of the job.
  setNow(localTime(2027, 3, 10, 10, 40));
  scheduler().resetSchedulerPlistAfterScheduleOperationWithDetails(nlohmann::json::object());
  scheduler().scheduleOperationCompletedWithDetails({{"shouldShutDown", false}});
  // The flag is cleared last, after the archive and the marks are written, so a tick cannot start
  // another job halfway through.
  scheduler().resetSchedulerFlagOnScheduleOperationCompletion();
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].status(), Item::kScheduled);
  EXPECT_EQ(items()[0].scheduleTime(), localTime(2027, 3, 11, 10, 0));
  // A property list in spite of the .txt name, whereas pause.txt below holds the bare character.
  EXPECT_EQ(platform::PropertyList::readDictionary(dir_.file("state/SchedulerState.txt")), (platform::PlistDict{{"SchedulerState", "0"}}));
  EXPECT_EQ(testsupport::TempDir::read(dir_.file("state/users/acct/pause.txt")), "0");
  ASSERT_EQ(host_.pushes().size(), 1u);
  EXPECT_EQ(host_.pushes()[0]["ChannelType"], "Scheduler");
  EXPECT_FALSE(scheduler().isAnyScheduleOperationInProgress());
}

}  // namespace
}  // namespace velmor::daemon

namespace velmor::daemon {
namespace {

TEST_F(VelmorSchedulerControllerTest, TheStartMissedSwitchIsTheOneOfTheItemsKind) {
  struct Case {
    std::uint32_t backupType;
    PlistDict switches;
    bool on;
  };
  // Backup types 0, 1 and 2 each have a switch of their own, so the general one does not help type
  // 1. Type 3 has its own as well, but falls back to the general switch when that is absent; an
  // explicit false wins over the fallback.
  const Case cases[] = {
      {0, {{"startMissedJobState", true}}, true},
      {1, {{"startMissedJobState", true}}, false},
      {1, {{"localStartMissedJobState", true}}, true},
      {2, {{"networkDriveStartMissedJobState", true}}, true},
      {3, {{"startMissedJobState", true}}, true},
      {3, {{"startMissedJobState", true}, {"restoreStartMissedJobState", false}}, false},
  };
  for (const Case& c : cases) {
    // The whole file is replaced, so no switch carries over from the row before. The scheduler
    // stays the same, which means the file is read at each call.
    ownedPlist(".config/velmor/acct/NotificationDetails.plist", PlistValue(c.switches));
    Item job = item(localTime(2027, 3, 10, 9, 0));
    job.setBackupType(c.backupType);
    EXPECT_EQ(scheduler().shouldStartMissedScheduleJob(job), c.on) << c.backupType;
  }
}

TEST_F(VelmorSchedulerControllerTest, AStartMarksTheBackupRunAndDropsTheOlderReminderMarker) {
  // The key written here must survive, which shows that the start adds its marks to the existing
  // details and does not replace them.
  rootPlist("state/users/acct/LDB/LDBDetails.plist", PlistValue(PlistDict{{"User Name", "acct"}}));
  dir_.write("state/users/acct/NoScheduledJobs.txt", "");
  // Comes back below as ISAutosyncEnabled, next to the mark of the run.
  accountDefaults(PlistDict{{"AutomaticSync", true}});
  writeItems({item(localTime(2027, 3, 10, 10, 0))});
  scheduler().readSchedulerSettingPlist();
  ASSERT_EQ(host_.starts().size(), 1u);
  EXPECT_FALSE(testsupport::TempDir::exists(dir_.file("state/users/acct/NoScheduledJobs.txt")));
  const auto details =
      platform::PropertyList::readDictionary(dir_.file("state/users/acct/LDB/LDBDetails.plist"));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->at("User Name").stringValue(), "acct");
  EXPECT_TRUE(details->at("IsScheduleBackupRun").boolValue());
  EXPECT_TRUE(details->at("ISAutosyncEnabled").boolValue());
  // The manual clock's time, not the machine's, written with its offset from UTC.
  EXPECT_EQ(details->at("BKPTimestamp").stringValue(), "2027-03-10 10:00:00 +0000");
}

}  // namespace
}  // namespace velmor::daemon
