// The editor's save (addresses, trust check, the daemon's message by the captured type, alerts of sub and
// parent accounts, a failed write), the first schedule, the panel on its timer, the monitor's window, and
// the notifications on a private session bus.
#include <stdlib.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/widgets/LocaleTimes.h"
#include "platform/DistributedNotificationCenter.h"
#include "tests/app/scheduler/SchedulerControllerRig.h"
#include "tests/support/PrivateSessionBus.h"

namespace velmor::app::schedtest {
namespace {

// The private bus is this program's session bus before anything reaches the default center.
class SessionBusForTheEditor : public testsupport::PrivateSessionBus {
 public:
  // The base class goes first because the address read below comes from its set-up. The last
  // argument of setenv replaces an inherited value, so a run on a real desktop does not post to
  // that desktop's bus.
  void SetUp() override {
    PrivateSessionBus::SetUp();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
};
// Registered while the globals are initialised, so GoogleTest runs its SetUp before the first
// test. GoogleTest owns the environment and deletes it; the pointer exists to make the call happen
// and must not be deleted here.
const auto* const sessionBus = ::testing::AddGlobalTestEnvironment(new SessionBusForTheEditor);

// Adds nothing to the rig's fixture; it gives these tests a suite name of their own.
class SchedulerControllerTest : public ControllerTest {};

// Follows one save through its effects: the dirty flag clears, the archive gets the item, one
// message goes out and the saved notice comes and goes. The loop at the end repeats the save for
// the other backup types.
TEST_F(SchedulerControllerTest, SaveWritesTheArchiveAndTellsTheDaemonTheCapturedKind) {
  form().dailyBox()->click();
  ASSERT_TRUE(editor().isDirtyWindow());
  ASSERT_TRUE(editor().saveSchedularChanges(true));
  EXPECT_FALSE(editor().isDirtyWindow());
  const auto items = stored();
  ASSERT_EQ(items.size(), 1u);
  // The item's user name joins account and profile as "account: profile". The message below
  // carries the two halves apart, as UserName and Profile.
  EXPECT_EQ(items[0].username(), "bob@example.com: alice");
  EXPECT_EQ(items[0].frequency(), Item::kDaily);
  // A daily schedule is stored with all seven days filled in, not with an empty list.
  EXPECT_EQ(items[0].selectedDaysForSchedule()->size(), 7u);
  auto sent = messages("RemoteManage");
  ASSERT_EQ(sent.size(), 1u);
  // The whole data object is compared, so an added or renamed key fails here as well as a wrong
  // value.
  EXPECT_EQ(sent[0]["data"], (nlohmann::json{{"Profile", "alice"},
                                             {"UserName", "bob@example.com"},
                                             {"ChannelType", "Scheduler"},
                                             {"BackupType", "online"}}));
  EXPECT_EQ(host_.savedNoticeHidden, false);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(host_.savedNoticeHidden, true) << "the saved notice goes a second later";
  // Checked after the second has passed, when the button must be ready for the next save.
  EXPECT_TRUE(form().saveButton()->isEnabled());

  struct Case {
    int index;
    const char* kind;
  };
  // Type 0 was in force for the save above, so it comes last: going 1, 2, 0 makes each round a
  // real change of type, and the return to "online" is tested too.
  for (const Case c : {Case{1, "local"}, Case{2, "NetworkDrive"}, Case{0, "online"}}) {
    form().typePopUp()->setCurrentIndex(c.index);
    // The kind sent has to follow the new index, so the selection step runs between setting the
    // index and saving.
    editor().backupSetSelection();
    ASSERT_TRUE(editor().saveSchedularChanges(true));
    // Messages pile up over the test, one from the first save and one from each round, so the last
    // one belongs to this save.
    EXPECT_EQ(messages("RemoteManage").back()["data"]["BackupType"], c.kind);
  }
}

// One address that is refused stops the whole save, including the valid schedule change made with
// it.
TEST_F(SchedulerControllerTest, RefusedAddressesWriteNothingAndStayUnsaved) {
  form().dailyBox()->click();
  form().emailBox()->click();
  form().emailField()->setText("a@example.com;b@localhost");
  EXPECT_FALSE(editor().saveSchedularChanges(true));
  EXPECT_EQ(host_.asked, std::vector<std::string>{"Please enter valid email address"});
  EXPECT_EQ(form().emailField()->text().toStdString(), "a@example.com,b@localhost");
  EXPECT_TRUE(editor().isDirtyWindow());
  EXPECT_TRUE(form().saveButton()->isEnabled());
  // Nothing was seeded, so the absence of the file shows that no write took place at all.
  EXPECT_FALSE(testsupport::TempDir::exists(archive_));
  EXPECT_TRUE(messages("RemoteManage").empty());
}

// Both failures must end alike for the person: the reason in the question box and in the trace,
// the edits still dirty, Save enabled, and no message telling the daemon of a change that was not
// made.
TEST_F(SchedulerControllerTest, ASaveTheDaemonDidNotMakeSaysWhyAndKeepsTheEdits) {
  struct Case {
    const char* what;
    bool daemonUp;
    std::string archive;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no daemon", false, archive_, ScheduleChangeClient::kNotConnected},
      {"an archive the daemon cannot write", true, dir_.file("no/such/folder/archive.plist"),
       testsupport::ScheduleChangeStandIn::kNotWritten},
  };
  for (const Case& c : cases) {
    daemonUp_ = c.daemonUp;
    files_.archive = c.archive;
    // The host lives on across remake(), and the check below compares the whole list, so the last
    // case's question has to go first.
    host_.asked.clear();
    // Rebuilds the editor after the daemon state and archive path are set, so that each case
    // starts with a fresh form and its own settings.
    remake();
    form().dailyBox()->click();
    EXPECT_FALSE(editor().saveSchedularChanges(true)) << c.what;
    EXPECT_EQ(host_.asked, std::vector<std::string>{"The schedule could not be saved. " + c.reason}) << c.what;
    EXPECT_TRUE(editor().isDirtyWindow()) << c.what;
    EXPECT_TRUE(form().saveButton()->isEnabled()) << c.what;
    EXPECT_TRUE(messages("RemoteManage").empty()) << c.what;
    // Stops the test here if there is no trace, since back() on an empty vector is undefined.
    ASSERT_FALSE(host_.traces.empty()) << c.what;
    EXPECT_NE(host_.traces.back().find(c.reason), std::string::npos) << c.what;
    EXPECT_FALSE(testsupport::TempDir::exists(c.archive)) << c.what;
  }
}

TEST_F(SchedulerControllerTest, ThePanelShowsOnlyWhatTheArchiveHolds) {
  // The first schedule made at sign-in, while the daemon cannot be reached.
  daemonUp_ = false;
  // The save behind this call fails, which leaves a schedule in the form and none in the archive.
  // The panel must follow the archive, so it reports no event.
  editor().createDefaultSchedule();
  editor().onLoginSuccessForUser("bob@example.com");
  advance(std::chrono::seconds(5));
  EXPECT_EQ(host_.next, "No Event") << "a schedule that was never saved";
  EXPECT_TRUE(editor().velmorSchedulerDetailsForCurrentUser().size() == 1u) << "the form keeps it for the next save";

  // A saved schedule, then a time the person typed and did not save.
  daemonUp_ = true;
  Item saved = item("bob@example.com: alice");
  saved.setScheduleTime(localTime(2027, 3, 10, 20, 0));
  seed({saved});
  // Loads the seeded item into the form in place of the default schedule still held there from the
  // failed save.
  editor().dropUnsavedChanges();
  form().setStartTime(localTime(2027, 3, 10, 21, 15));
  editor().updateSchedulerDetails();
  // Makes sure the typed 21:15 reached the editor's own list. Without this the next check could
  // pass merely because the edit was lost.
  ASSERT_NE(editor().velmorSchedulerDetailsForCurrentUser()[0].scheduleTime(), saved.scheduleTime());
  advance(std::chrono::seconds(5));
  // The panel keeps showing the stored 20:00 while the form holds 21:15.
  EXPECT_EQ(host_.next, saved.displayTimeString());
  // "No" to saving: the form shows the archive again, and nothing unsaved is saved later.
  editor().dropUnsavedChanges();
  EXPECT_FALSE(editor().isDirtyWindow());
  // Saving after the drop must write 20:00 back; 21:15 would mean that the dropped edit was still
  // held somewhere.
  ASSERT_TRUE(editor().saveSchedularChanges(true));
  EXPECT_EQ(stored()[0].scheduleTime(), saved.scheduleTime());

  // A new time saved shows at once, before the panel's next refresh.
  form().setStartTime(localTime(2027, 3, 10, 22, 40));
  editor().updateSchedulerDetails();
  ASSERT_TRUE(editor().saveSchedularChanges(true));
  ASSERT_NE(stored()[0].scheduleTime(), saved.scheduleTime());
  // No time is advanced between the save and this check, so the new text cannot come from the
  // five-second refresh.
  EXPECT_EQ(host_.next, stored()[0].displayTimeString());
}

// Nobody pressed Save at sign-in, so this failure goes to the trace alone, unlike a failed save
// from the form, which puts up a message.
TEST_F(SchedulerControllerTest, ADefaultScheduleThatCannotBeWrittenAtSignInAsksNothing) {
  files_.archive = dir_.file("no/such/folder/archive.plist");
  editor().createDefaultSchedule();
  EXPECT_TRUE(host_.asked.empty());
  EXPECT_TRUE(host_.notes.empty()) << "no schedule was made";
  ASSERT_FALSE(host_.traces.empty());
  EXPECT_NE(host_.traces.back().find("no/such/folder"), std::string::npos);
  EXPECT_FALSE(testsupport::TempDir::exists(files_.archive));
}

TEST_F(SchedulerControllerTest, ANewRestoreScheduleWaitsForTheTrustCheck) {
  form();  // the tab's view is made first, as the shell does
  editor().setIsRestoreTab(true);
  editor().UpdateSchedulerTab();
  struct Case {
    int answer;
    bool written;
  };
  // Answers 0 and 2 both refuse and 1 accepts. The accepted answer has to come last: once it has
  // written the archive, the check that no file exists could not hold for a refusal after it.
  for (const Case c : {Case{0, false}, Case{2, false}, Case{1, true}}) {
    host_.trusted = c.answer;
    // setChecked() does not emit clicked, so this resets the box without counting as the person's
    // action. The click that follows then turns it on in each round, whatever the round before
    // left.
    form().dailyBox()->setChecked(false);
    form().dailyBox()->click();
    EXPECT_EQ(editor().saveSchedularChanges(true), c.written) << c.answer;
    EXPECT_EQ(testsupport::TempDir::exists(archive_), c.written) << c.answer;
  }
  EXPECT_EQ(host_.trustChecks, 3);
  // A schedule saved from the Restore tab is stored as backup type 3.
  EXPECT_EQ(stored().back().backupType(), 3u);
  // The restore screen's own trust step saves again without the check.
  form().dailyBox()->click();
  // The second click puts the box back on, so there is a schedule to save again.
  form().dailyBox()->click();
  EXPECT_TRUE(editor().saveSchedularChanges(false));
  // Still the three checks of the loop, one per answer: passing false skipped the check.
  EXPECT_EQ(host_.trustChecks, 3);
}

TEST_F(SchedulerControllerTest, AlertsOfSubAndParentAccounts) {
  struct Case {
    const char* name;
    bool subAccount;
    bool changeNotices;
    std::optional<platform::PlistDict> status;  // nullopt: no file
    bool items;
    // The alerts expected in sending order, each as its text and its AlertOperation value. An
    // empty list means that no RegisterAlerts message may go out at all.
    std::vector<std::pair<std::string, bool>> alerts;
  };
  const char* noJobs = "There are no scheduled jobs";
  const char* desktop = "Show desktop notification option is not selected";
  const char* missed = "Start the missed backup when computer is turned on option is not selected";
  // The "no jobs" alert goes out when the recorded state and the items disagree. With 203 listed
  // and a schedule present it is sent as false; with 203 absent from the array and no schedule it
  // is sent as true; when they agree nothing is sent. A missing status file counts like an array
  // without 203, but a file with no AlertsArray sends nothing.
  const std::vector<Case> cases = {
      {"not a sub-account", false, true, std::nullopt, false, {}},
      {"no file, no items", true, false, std::nullopt, false, {{noJobs, true}}},
      {"no file, items", true, false, std::nullopt, true, {}},
      {"no AlertsArray", true, false, platform::PlistDict{{"x", 1}}, false, {}},
      {"203 with items", true, false, platform::PlistDict{{"AlertsArray", platform::PlistArray{203}}}, true,
       {{noJobs, false}}},
      {"203 without items", true, false, platform::PlistDict{{"AlertsArray", platform::PlistArray{203}}}, false, {}},
      {"no 203, no items", true, false, platform::PlistDict{{"AlertsArray", platform::PlistArray{100}}}, false,
       {{noJobs, true}}},
      {"no 203, items", true, false, platform::PlistDict{{"AlertsArray", platform::PlistArray{100}}}, true, {}},
      {"notices changed", true, true, std::nullopt, true, {{desktop, true}, {missed, false}}},
  };
  for (const Case& c : cases) {
    // Clears what the last case wrote. Removing a file that is not there is no error, so the first
    // case passes through here too.
    std::filesystem::remove(archive_);
    std::filesystem::remove(files_.lastOperationStatus);
    std::filesystem::remove(files_.notifications.notification);
    account_.isSubAccount = c.subAccount;
    remake();
    // Emptied after remake(), so that the messages counted below come from this case's save.
    host_.sent.clear();
    if (c.status) {
      ASSERT_TRUE(platform::PropertyList::writeFile(files_.lastOperationStatus, platform::PlistValue(*c.status)));
    }
    // Without this click the save has no schedule to store, which is the "no items" half of the
    // table; such a save still succeeds.
    if (c.items) form().dailyBox()->click();
    if (c.changeNotices) {
      form().desktopBox()->click();  // off
      form().missedBox()->click();
      // Two clicks leave the option on but touched, so its alert is expected as false, while the
      // desktop option, left off, gives true.
      form().missedBox()->click();  // on again
    }
    ASSERT_TRUE(editor().saveSchedularChanges(true)) << c.name;
    const auto sent = messages("RegisterAlerts");
    // Leaves the case early, because the checks below index the first message.
    if (c.alerts.empty()) {
      EXPECT_TRUE(sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0]["data"]["ProfileName"], "alice");
    EXPECT_EQ(sent[0]["data"]["UserName"], "bob@example.com");
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& alert : sent[0]["data"]["Data"]) got.emplace_back(alert["AlertString"], alert["AlertOperation"]);
    EXPECT_EQ(got, c.alerts) << c.name;
    EXPECT_EQ(host_.sent.back().second, 3);
  }
  // A parent account registers them too.
  std::filesystem::remove(archive_);
  std::filesystem::remove(files_.lastOperationStatus);
  account_.isSubAccount = false;
  host_.parentAccount = true;
  // Sub-account off and parent account on, with no items and no status file: the same state as the
  // "no file, no items" case, now reached through the host's parent flag.
  remake();
  host_.sent.clear();
  ASSERT_TRUE(editor().saveSchedularChanges(true));
  ASSERT_EQ(messages("RegisterAlerts").size(), 1u);
  EXPECT_EQ(messages("RegisterAlerts")[0]["data"]["Data"][0]["AlertString"], noJobs);
}

// Checks the suggested start at three times of day, that the schedule is made once, and that the
// person is told of it once.
TEST_F(SchedulerControllerTest, FirstScheduleOnItsOwnEveningDate) {
  // The last evening of a month: the suggested time is tomorrow, in the next month.
  setNow(localTime(2027, 3, 31, 23, 59, 30));
  editor().createDefaultSchedule();
  auto items = stored();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_GT(items[0].scheduleTime(), clock_->systemNow());
  // Together with the line above this bounds the start: later than 23:59:30 on 31 March and less
  // than a day away, which leaves 1 April and makes the month roll over.
  EXPECT_LT(items[0].scheduleTime() - clock_->systemNow(), std::chrono::hours(24));
  EXPECT_EQ(describe(items[0].scheduleTime()).substr(0, 10), "2027-04-01");
  EXPECT_EQ(items[0].frequency(), Item::kDaily);
  EXPECT_TRUE(items[0].displayDesktopNotification());
  EXPECT_EQ(items[0].processReferenceFile(), files().onlineBackupSet);
  EXPECT_EQ(messages("RemoteManage").size(), 1u);
  // Nobody asked for it: the person is told when it runs and where to change it, on the desktop's clock.
  const QTime at = QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(items[0].scheduleTime())).time();
  ASSERT_EQ(host_.notes.size(), 1u);
  // The expected time is formatted with the system locale, so the test does not depend on the time
  // format of the machine it runs on.
  EXPECT_EQ(host_.notes[0], "A daily backup is scheduled at " +
                                QLocale::system().toString(at, velmor::widgets::LocaleTimes::timeFormat(false)).toStdString() +
                                ". You can change it in the Scheduler tab.");

  // A second call finds the stored item and must neither add another nor tell the person again.
  editor().createDefaultSchedule();
  EXPECT_EQ(stored().size(), 1u) << "with items the form is only loaded";
  EXPECT_EQ(host_.notes.size(), 1u) << "nothing made, nothing told";
  EXPECT_TRUE(form().dailyBox()->isChecked());

  // Before the evening the start is today; after the suggested time, tomorrow at it.
  for (const Time now : {localTime(2027, 3, 10, 9, 0), localTime(2027, 3, 10, 23, 59, 59)}) {
    // With an item left in the archive the call below would just load it, and no new schedule
    // would be made.
    std::filesystem::remove(archive_);
    setNow(now);
    // Taken after the clock is set and before the schedule is made, so the expected time rests on
    // the same moment.
    const Time suggested = nextRun_.recommendedCalendarDateForSchedule();
    remake();
    editor().createDefaultSchedule();
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].scheduleTime(), suggested) << describe(now);
    // At 09:00 the date is still 10 March; at 23:59:59 it has moved to 11 March. The 18:00 here
    // just tells the two inputs apart.
    EXPECT_EQ(describe(suggested).substr(0, 10), now < localTime(2027, 3, 10, 18, 0) ? "2027-03-10" : "2027-03-11");
  }
}

// Covers what the panel shows in each state, how typing delays its refresh, and how the form
// reloads when the monitor reports a change.
TEST_F(SchedulerControllerTest, PanelOnItsTimerAndTypingHoldsTheRefresh) {
  Item next = item("bob@example.com: alice");
  next.setScheduleTime(localTime(2027, 3, 10, 20, 0));
  seed({next});
  editor().onLoginSuccessForUser("bob@example.com");
  ASSERT_TRUE(editor().displayTimerRuns());
  advance(std::chrono::seconds(5));
  EXPECT_EQ(host_.heading, "Next Scheduled Event");
  // On the 24-hour clock of the form's time field, with the item's time for the tab list to find it by.
  EXPECT_EQ(host_.next, next.displayTimeString());
  EXPECT_NE(host_.next.find(" 20:00:00"), std::string::npos) << host_.next;
  EXPECT_EQ(host_.next.find("PM"), std::string::npos) << host_.next;
  EXPECT_EQ(host_.nextTime, next.scheduleTime());
  const int refreshes = host_.nextCount;

  form().emailBox()->click();
  // Ticking the box above already marked the form dirty. The flag is cleared so that the check
  // below shows the keystroke sets it by itself.
  editor().setIsDirtyWindow(false);
  advance(std::chrono::seconds(4));
  QTest::keyClicks(form().emailField(), "a");
  advance(std::chrono::seconds(4));
  // Counted from the last refresh, the key comes at 4 s and this check at 8 s. The refresh due at
  // 5 s was held back, being one second after the key.
  EXPECT_EQ(host_.nextCount, refreshes) << "no refresh within five seconds of a keystroke";
  EXPECT_TRUE(editor().isDirtyWindow());
  advance(std::chrono::seconds(1));
  // At 9 s, five seconds after the key, the delayed refresh arrives, and just one of them.
  EXPECT_EQ(host_.nextCount, refreshes + 1);

  // The archive still holds the 20:00 item, so this shows that a status of 0 takes precedence over
  // a next event.
  ASSERT_TRUE(platform::SecureFile::writeAtomically(files_.statusFile, "0\n"));
  advance(std::chrono::seconds(5));
  EXPECT_EQ(host_.next, "Backup status : Disabled");
  std::filesystem::remove(archive_);
  std::filesystem::remove(files_.statusFile);
  advance(std::chrono::seconds(5));
  EXPECT_EQ(host_.next, "No Event");

  // The monitor changed the archive: the form loads again.
  Item weekly = item("bob@example.com: alice");
  weekly.setFrequency(Item::kSelectedDays);
  weekly.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3});
  seed({weekly});
  // Indexing a map with a missing name adds an empty entry, so the registration is confirmed
  // before the handler is called.
  ASSERT_TRUE(observers.count("com.velmor.updateSchedularUI"));
  observers["com.velmor.updateSchedularUI"]();
  EXPECT_TRUE(form().dayCell(3)->isChecked());
  // Day 2 is not in the stored list {1, 3}; checking it shows that the form took the exact days
  // rather than ticking them all.
  EXPECT_FALSE(form().dayCell(2)->isChecked());
}

TEST_F(SchedulerControllerTest, RemovalSurvivesThePanelTimer) {
  seed({item("bob@example.com: alice"), item("bob@example.com: alice", 1)});
  editor().onLoginSuccessForUser("bob@example.com");
  form().dailyBox()->click();  // off: the online schedule leaves the list
  // Ten seconds is two refresh periods. A refresh that reloaded the form's list from the archive
  // would bring the removed item back, and the save would store both.
  advance(std::chrono::seconds(10));
  ASSERT_TRUE(editor().saveSchedularChanges(true));
  const auto items = stored();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].backupType(), 1u);
}

// A running monitor is asked by notification. Otherwise the monitor is started and finds the
// request in a marker file, so exactly one of the two routes is used per click.
TEST_F(SchedulerControllerTest, ManageButtonAsksARunningMonitorElseLeavesTheMarker) {
  host_.monitor = true;
  form().manageButton()->click();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].first, "com.velmor.ManageScheduledJobs");
  EXPECT_EQ(host_.monitorStarts, 0);
  EXPECT_FALSE(testsupport::TempDir::exists(files_.monitorMarker));

  host_.monitor = false;
  form().manageButton()->click();
  // Still the one notification from the first click: with no monitor running nothing is posted.
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_EQ(host_.monitorStarts, 1);
  EXPECT_EQ(testsupport::TempDir::read(files_.monitorMarker), "viewManageScheduleJobs");
  struct stat st{};
  ASSERT_EQ(::stat(files_.monitorMarker.c_str(), &st), 0);
  // The mask keeps the permission bits, leaving out the file type; the marker must be readable and
  // writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SchedulerControllerTest, RemovingAllOfAnAccountStopsItsRunningJob) {
  Item running = item("bob@example.com: alice", 1);
  running.setStatus(Item::kInProgress);
  seed({running, item("bob@example.com: carol")});
  editor().removeAllScheduleJobsOfUser("bob@example.com");
  EXPECT_EQ(stored().size(), 1u);
  // Just the screen of alice's running local job is stopped; carol's item was not running and
  // stays in the archive.
  EXPECT_EQ(host_.stopped, std::vector<SchedulerHost::Screen>{SchedulerHost::Screen::localBackup});
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].second.at("State").stringValue(), "stop");
  EXPECT_EQ(host_.monitorStarts, 1);
}

TEST_F(SchedulerControllerTest, AnAdoptedComputerLosesTheAccountsJobsOfThisLocalUser) {
  Item daily = item("bob@example.com: alice");
  daily.setSelectedDaysForSchedule(std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6});
  // One item matches both the account and this local user, one has another local user, and one has
  // another account. Only the first may go.
  seed({daily, item("bob@example.com: carol", 1), item("other@example.com: alice")});
  editor().setSchedulerUIOnSelectionChange();
  // Confirms that the form showed the schedule beforehand; otherwise the unchecked box at the end
  // would prove nothing.
  ASSERT_TRUE(form().dailyBox()->isChecked());
  editor().removeAllSchJobFromAllProfileForAUserFromPlist("bob@example.com");
  // The daemon lets a program change its own user's jobs only: carol's stays.
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[0].username(), "bob@example.com: carol");
  EXPECT_EQ(stored()[1].username(), "other@example.com: alice");
  ASSERT_FALSE(host_.traces.empty());
  // Compared character for character, so any change to the wording of this trace has to be made
  // here too.
  EXPECT_EQ(host_.traces.back(),
            "Removed all scheduled jobs from drive for user:bob@example.com, beacuse this machine is adopted by other "
            "machine.");
  EXPECT_FALSE(form().dailyBox()->isChecked()) << "the form shows what is left";
}

TEST_F(SchedulerControllerTest, HelpPageByMode) {
  editor().onlineHelp();
  editor().setIsRestoreTab(true);
  editor().onlineHelp();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://help.example.com/help-center/linux/scheduler.htm",
                                              "https://help.example.com/help-center/linux/schedule_restore.htm"}));
}

// Runs the editor over real notifications instead of the rig's hooks, with a second center on the
// same bus in the monitor's place.
TEST_F(SchedulerControllerTest, StopAndManageRequestsGoOutAndArchiveChangesComeInOnTheSessionBus) {
  using Center = platform::DistributedNotificationCenter;
  Center outside(Center::Bus::session, testsupport::PrivateSessionBus::address);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> received;
  for (const char* name : {"com.velmor.ScheduleProgress", "com.velmor.ManageScheduledJobs"})
    ASSERT_NE(outside.observe(name,
                              [&](const Center::Notification& n) {
                                // The list is filled by the notification handler and read by the
                                // test, so both sides take the lock.
                                std::lock_guard lock(mutex);
                                // A notification need not carry a State. The manage request has
                                // none and is recorded with an empty string.
                                const auto state = n.userInfo.find("State");
                                received.emplace_back(n.name,
                                                      state == n.userInfo.end() ? "" : state->second.stringValue());
                              }),
              0u);
  // Takes the lock itself, so it must not be called where the mutex is already held: std::mutex is
  // not recursive.
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return received.size();
  };
  // With both hooks empty, the editor rebuilt below posts and observes on the session bus, which
  // is the private one.
  options_.post = nullptr;
  options_.observe = nullptr;
  remake();

  Item running = item("bob@example.com: alice", 1);
  running.setStatus(Item::kInProgress);
  seed({running});
  editor().removeAllScheduleJobsOfUser("bob@example.com");
  host_.monitor = true;
  form().manageButton()->click();
  // Waits at most 5 s, 100 rounds of 50 ms, and stops as soon as both have arrived. Running out of
  // time is not reported here; the comparison below then fails and shows what did come.
  for (int i = 0; i < 100 && count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, (std::vector<std::pair<std::string, std::string>>{
                            {"com.velmor.ScheduleProgress", "stop"}, {"com.velmor.ManageScheduledJobs", ""}}));
  }

  // The monitor changed the archive and says so: the form loads the change.
  editor().onLoginSuccessForUser("bob@example.com");
  Item weekly = item("bob@example.com: alice");
  weekly.setFrequency(Item::kSelectedDays);
  weekly.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3});
  seed({weekly});
  // Changing the archive alone does not alter the form; the reload waits for the notification
  // posted next.
  EXPECT_FALSE(form().dayCell(3)->isChecked());
  ASSERT_TRUE(outside.post("com.velmor.updateSchedularUI", {}));
  // The notification takes effect while this thread's events are processed, so the test pumps them
  // until day 3 is ticked instead of checking at once.
  EXPECT_TRUE(pump_.runUntil([&] { return form().dayCell(3)->isChecked(); }));
}

}  // namespace
}  // namespace velmor::app::schedtest
