// The older runner's start path, driven by the runner's tick over a temporary archive: the schedule switch
// and its desktop notice, a local backup's index and destination, interactive work, the battery rule, the
// login refusals, a pending restart, and an accepted item's job state and one call of a recording job start.

#include "tests/daemon/legacy/OlderScheduleStartPathFixture.h"

namespace velmor::daemon {
namespace {

using namespace older_start_test;

TEST_F(OlderScheduleStartPathTest, AnAcceptedItemSetsUpTheJobAndCallsTheJobStartOnce) {
  dir_.write("users/acct/NoScheduledJobs.txt", "2026-03-01 09:00:00 +0000");
  store({item(), item("second")});
  tick();
  EXPECT_EQ(start_.calls, std::vector<std::string>{"acct acct@server 2"});
  const LegacyJobState state = path_.state();
  EXPECT_TRUE(state.mIsRunning);
  EXPECT_EQ(state.gVelmorUserName, "acct");
  EXPECT_EQ(state.guserName, "acct");
  EXPECT_EQ(state.jobProfile, profile_->name());
  EXPECT_EQ(runner_->fields().userNameForValidAccount, "acct");
  EXPECT_EQ(runner_->fields().mBandwidthFilePath1, "--bw-file=" + dir_.file("users/acct/BandwidthThrottleZts.plist"));
  EXPECT_TRUE(heldLast("acct"));
  EXPECT_FALSE(TempDir::exists(dir_.file("users/acct/NoScheduledJobs.txt")));
  EXPECT_TRUE(host_.reports.empty());

  // The job runs: the next tick starts nothing.
  tick();
  EXPECT_EQ(start_.calls.size(), 1u);

  // A start that fails frees the job state, as a refusal does.
  path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
  start_.answer = false;
  store({item()});
  tick();
  EXPECT_FALSE(path_.state().mIsRunning);
  EXPECT_TRUE(runner_->fields().mISScheduleBackup);
  EXPECT_EQ(host_.posts, 1);
}

TEST_F(OlderScheduleStartPathTest, TheSessionLeftOpenAtLogoutContinuesOnlyFromTheProfilesSessionLogs) {
  const std::string logs = profile_->home() + "/.local/share/velmor/SessionLogs";
  const struct {
    std::optional<std::string> session;
    bool continuous;
    std::string expected;  // mSessionFilePath after the start; "" for none taken
  } cases[] = {
      {logs + "/Backup/ 03-10-2026-09-00-00", false, logs + "/Backup/ 03-10-2026-09-00-00"},
      // A continuous backup's session stays the open one.
      {logs + "/Backup/ 03-10-2026-09-00-00", true, ""},
      {std::nullopt, false, ""},
      // Paths that would make root write elsewhere are not taken.
      {"/etc/passwd", false, ""},
      {logs + "/../../../.bashrc", false, ""},
      {logs, false, ""},
      {"Backup/relative", false, ""},
  };
  for (const auto& c : cases) {
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
    host_.logoutSession = c.session;
    host_.sessionsTaken.clear();
    store({item()});
    OlderScheduleRunner runner(path_, runnerHost_, nullptr);
    OlderScheduleStartPath startPath(path_, runner, host_, start_);
    OlderWorkingList list = OlderWorkingList::read(archive());
    if (c.continuous) runner.continuousBackupStarted();
    const std::size_t started = start_.count();
    startPath(list.at(0), "acct", list, 0);
    // The sessions leave the logout-state file in every case.
    EXPECT_EQ(host_.sessionsTaken, std::vector<std::string>{"acct"}) << c.session.value_or("(none)");
    EXPECT_EQ(runner.fields().mSessionFilePath, c.expected) << c.session.value_or("(none)");
    if (c.continuous) {
      // The delayed start, once the continuous backup has wound down.
      runner.continuousBackupEnded();
      clock_->advance(OlderScheduleStartPath::kDelayedStart);
      for (int i = 0; i < 400 && start_.count() == started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(start_.count(), started + 1);
  }
}

TEST_F(OlderScheduleStartPathTest, DisabledSchedulesHoldTheItemAndNoticeTheMonitorsOnlyWhenTheAdministratorAllows) {
  dir_.write("SchedulerStatus.txt", "0");
  for (const bool blocked : {false, true}) {
    host_.monitors.clear();
    fs::create_directories(dir_.file("users/acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("users/acct/NotificationDetails.plist"),
                                                  PlistValue(PlistDict{{"adminNotificationEnableState", blocked}})));
    store({item(), item("second")});
    tick();
    EXPECT_TRUE(start_.calls.empty());
    EXPECT_TRUE(heldLast("acct"));
    EXPECT_TRUE(runner_->fields().mISScheduleBackup);
    EXPECT_TRUE(host_.reports.empty());
    if (blocked) {
      EXPECT_TRUE(host_.monitors.empty());
    } else {
      ASSERT_EQ(host_.monitors.size(), 1u);
      EXPECT_EQ(host_.monitors[0].second, Path::kDesktopNoticeTag);
      EXPECT_EQ(host_.monitors[0].first["data"]["ErrorMessage"], std::string(Path::kDisabledNotice));
    }
    EXPECT_EQ(path_.state().gVelmorUserName, "");
  }
}

TEST_F(OlderScheduleStartPathTest, ALocalBackupNeedsAFinishedIndexAndAMountedWritableDestination) {
  Item local = item();
  local.setBackupType(1);
  const std::string volume = dir_.file("volume");
  fs::create_directories(volume);
  ::chown(volume.c_str(), profile_->uid(), profile_->gid());
  ownedFile(".local/share/velmor/acct/DestinationDrive.txt", volume + "\n");
  ownedFile(".local/share/velmor/acct/DestinationPermission", "");

  // Re-indexing.
  dir_.write("ReIndexing", "");
  store({local});
  tick();
  EXPECT_EQ(host_.reports, std::vector<std::string>{std::string(Path::kReindexing)});
  EXPECT_TRUE(heldLast("acct"));
  // The refused job's session log is the profile user's, in its own folder, with the reason in its summary.
  const std::string log = runner_->fields().mSessionFilePath;
  EXPECT_TRUE(log.starts_with(profile_->home() + "/.local/share/velmor/SessionLogs/Backup/")) << log;
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  EXPECT_NE(TempDir::read(log).find("Scheduled Backup\nUsername: acct\n"), std::string::npos);
  EXPECT_NE(TempDir::read(log + ".summary").find(std::string(Path::kReindexing)), std::string::npos);
  fs::remove(dir_.file("ReIndexing"));

  // A writable folder that is no mount point.
  host_.reports.clear();
  store({local});
  tick();
  EXPECT_EQ(host_.reports, std::vector<std::string>{std::string(Path::kDestinationUnusable)});
  EXPECT_TRUE(start_.calls.empty());
  // The job ends as one whose disk was ejected.
  EXPECT_TRUE(legacyHost_.isDiskEjectedWhileBackupIsInprogress());

  // Mounted and writable by the profile's user: the job starts, with no login needed.
  host_.reports.clear();
  host_.mounted = volume;
  host_.loginAccepted = false;
  store({local});
  tick();
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(start_.calls.size(), 1u);
}

TEST_F(OlderScheduleStartPathTest, InteractiveWorkAndALowBatteryRefuseTheItem) {
  // An interactive job holds the job state: refused and reported, the tick ends.
  host_.interactiveRunning = true;
  store({item()});
  tick();
  EXPECT_EQ(host_.reports, std::vector<std::string>{std::string(Path::kInteractiveBackup)});
  EXPECT_FALSE(path_.state().mIsRunning);
  host_.interactiveRunning = false;

  // The first account has an interactive backup registered: its item is held unreported and the second
  // item of the same tick starts.
  host_.reports.clear();
  host_.registered = "acct/IntBackup";
  store({item(), item("second")});
  tick();
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(start_.calls, std::vector<std::string>{"second second@server 2"});
  host_.registered.clear();

  // A low battery refuses Daily items, never Hourly ones.
  struct Case {
    std::uint32_t frequency;
    bool started;
  };
  for (const Case& c : std::vector<Case>{{Item::kDaily, false}, {Item::kSelectedDays, false}, {Item::kHourly, true}}) {
    start_.calls.clear();
    host_.reports.clear();
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
    host_.batteryLow = true;
    Item i = item("acct", c.frequency);
    if (c.frequency == Item::kSelectedDays) i.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7});
    store({i});
    tick();
    EXPECT_EQ(start_.calls.size(), c.started ? 1u : 0u) << c.frequency;
    EXPECT_EQ(host_.reports, c.started ? std::vector<std::string>{} : std::vector<std::string>{std::string(Path::kLowBattery)});
  }
}

TEST_F(OlderScheduleStartPathTest, ARefusedLoginIsReportedAndTheNextItemIsLookedAt) {
  host_.loginAccepted = false;
  dir_.write("SchedulerLoginInfo.txt", "@ERROR: protocol version mismatch");
  store({item()});
  tick();
  // The daemon keeps running; the report names the newer version.
  ASSERT_EQ(host_.reports.size(), 1u);
  EXPECT_NE(host_.reports[0].find("older version of the application"), std::string::npos);
  EXPECT_FALSE(path_.state().mIsRunning);
  EXPECT_TRUE(start_.calls.empty());

  // A storage-service account's refused login frees the job state without a report.
  host_.reports.clear();
  dir_.write("users/acct/ZtsUserDetails.plist", "");
  store({item()});
  tick();
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_FALSE(path_.state().mIsRunning);
}

// A refused login is a failed run of its schedule, except an answer of the account-status question; the
// maintenance and version refusals look at the failed-days notice.
TEST_F(OlderScheduleStartPathTest, ARefusedLoginIsRecordedAsTheSchedulesFailure) {
  struct Case {
    const char* loginText;
    int accountState;
    bool recorded;
    bool checked;
  };
  host_.loginAccepted = false;
  for (const Case& c : std::vector<Case>{{"account is under maintenance", 0, true, true},
                                         {"@ERROR: account has been cancelled", 0, true, false},
                                         {"@ERROR: protocol version mismatch", 0, false, true},
                                         {"", 2, false, false},
                                         {"", 1, false, false},
                                         {"", 0, true, false}}) {
    host_.failures.clear();
    host_.failureChecks.clear();
    host_.accountState = c.accountState;
    dir_.write("SchedulerLoginInfo.txt", c.loginText);
    store({item()});
    tick();
    EXPECT_EQ(host_.failures, c.recorded ? std::vector<std::string>{"acct: Login Failure"} : std::vector<std::string>{})
        << c.loginText << c.accountState;
    EXPECT_EQ(host_.failureChecks, c.checked ? std::vector<std::string>{"acct"} : std::vector<std::string>{})
        << c.loginText;
    EXPECT_EQ(host_.reports.size(), 1u);
    host_.reports.clear();
  }
}

// A pending restart of a backup refuses an accepted item as an interactive backup would, unless the item is
// the restarted job itself: its acceptance clears the flag before the question.
TEST_F(OlderScheduleStartPathTest, APendingBackupRestartRefusesOnlyItemsThatAreNotTheRestart) {
  const auto pending = [](OlderScheduleRunner& runner) {
    runner.withFields([](OlderScheduleRunner::Fields& f) { f.backupWillRestart = true; });
  };
  store({item()});
  tick(pending);
  EXPECT_EQ(host_.reports, std::vector<std::string>{std::string(Path::kInteractiveBackup)});
  EXPECT_TRUE(start_.calls.empty());
  EXPECT_FALSE(path_.state().mIsRunning);
  EXPECT_TRUE(runner_->fields().backupWillRestart);

  host_.reports.clear();
  Item restarted = item();
  restarted.setScheduleBackupWillRestart(true);
  store({restarted});
  tick(pending);
  EXPECT_TRUE(host_.reports.empty());
  EXPECT_EQ(start_.calls.size(), 1u);
  EXPECT_FALSE(runner_->fields().backupWillRestart);
}

TEST_F(OlderScheduleStartPathTest, AnOlderAccountWithoutTheTunnelAndACancelledLocalAccountAreRefused) {
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("DaemonPreferences.plist"), PlistValue(PlistDict{{"SKeyL", false}})));
  store({item()});
  tick();
  EXPECT_TRUE(start_.calls.empty());
  ASSERT_EQ(host_.reports.size(), 1u);
  EXPECT_NE(host_.reports[0].find("Failed to login to 'acct' account."), std::string::npos);
  EXPECT_FALSE(path_.state().mIsRunning);
  // A storage-service account needs no tunnel.
  dir_.write("users/acct/ZtsUserDetails.plist", "");
  store({item()});
  tick();
  EXPECT_EQ(start_.calls.size(), 1u);

  // A cancelled account's local backup: an Hourly one ends the tick unreported, a Daily one is refused.
  fs::remove(dir_.file("DaemonPreferences.plist"));
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("users/acct/UserInfo.plist"), PlistValue(PlistDict{{"accstat", "C"}})));
  const std::string volume = dir_.file("volume");
  fs::create_directories(volume);
  ::chown(volume.c_str(), profile_->uid(), profile_->gid());
  ownedFile(".local/share/velmor/acct/DestinationDrive.txt", volume);
  ownedFile(".local/share/velmor/acct/DestinationPermission", "");
  host_.mounted = volume;
  for (const auto& [frequency, reported] : std::vector<std::pair<std::uint32_t, bool>>{{Item::kHourly, false}, {Item::kDaily, true}}) {
    start_.calls.clear();
    host_.reports.clear();
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
    Item local = item("acct", frequency);
    local.setBackupType(1);
    store({local});
    tick();
    EXPECT_TRUE(start_.calls.empty());
    EXPECT_FALSE(path_.state().mIsRunning);
    EXPECT_EQ(host_.reports, reported ? std::vector<std::string>{"Unable to perform the local backup operation.\nReason: Account 'acct' has been canceled."}
                                       : std::vector<std::string>{});
  }
}

TEST_F(OlderScheduleStartPathTest, AJobThatMeetsAContinuousBackupStartsTenSecondsLater) {
  OlderScheduleRunner runner(path_, runnerHost_, nullptr);
  OlderScheduleStartPath startPath(path_, runner, host_, start_);
  store({item()});
  OlderWorkingList list = OlderWorkingList::read(archive());
  // A continuous backup began after the tick looked: the job waits for it to wind down.
  runner.continuousBackupStarted();
  EXPECT_EQ(startPath(list.at(0), "acct", list, 0), OlderScheduleRunner::Outcome::endTick);
  EXPECT_EQ(start_.count(), 0u);
  runner.continuousBackupEnded();
  clock_->advance(OlderScheduleStartPath::kDelayedStart);
  for (int i = 0; i < 400 && start_.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(start_.count(), 1u);
}

TEST_F(OlderScheduleStartPathTest, AnItemAnotherProgramTookAfterTheTickReadItStartsNoSecondJob) {
  OlderScheduleRunner runner(path_, runnerHost_, nullptr);
  OlderScheduleStartPath startPath(path_, runner, host_, start_);
  store({item()});
  OlderWorkingList list = OlderWorkingList::read(archive());
  // The live scheduler marks the same item in progress between the read and the start.
  Item taken = item();
  taken.setStatus(Item::kInProgress);
  store({taken});
  EXPECT_EQ(startPath(list.at(0), "acct", list, 0), OlderScheduleRunner::Outcome::endTick);
  EXPECT_EQ(start_.count(), 0u);
  EXPECT_FALSE(path_.state().mIsRunning) << "the job state is free for the next tick";
  EXPECT_FALSE(runner.fields().mISScheduleBackup);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_TRUE(stored()[0].sameArchivedFields(taken)) << "the other program's form is kept";
}

TEST_F(OlderScheduleStartPathTest, RemovingAUsersItemsComparesTheAccountPartOfTheirOwnerLabels) {
  Item bare = item("acct");
  bare.setUsername("acct");
  store({item("acct"), item("second"), bare});
  ASSERT_TRUE(Path::removeScheduleItemForUser(archive(), "acct"));
  const auto items = stored();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].velmorUserName(), "second");
}

}  // namespace
}  // namespace velmor::daemon
