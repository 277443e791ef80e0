// The older runner's start path, account checks: what a failed login logs, the plan's refusal of online
// backups, the login text's refusals, and the quota rule on an account switch and in the tick's list.

#include "tests/daemon/legacy/OlderScheduleStartPathFixture.h"

namespace velmor::daemon {
namespace {

using namespace older_start_test;

TEST_F(OlderScheduleStartPathTest, ALoginThatFailedForNoKnownReasonLogsWhatWasScheduledAndItsMode) {
  host_.loginAccepted = false;
  struct Case {
    bool restore;
    std::string autosyncFor;
    int accountState;
    std::string mode;  // empty: no mode line
  };
  const std::string failed =
      "Failed to login to 'acct' account. Possible reason: Ensure that you do not have an intermittent internet "
      "connection.";
  for (const Case& c : std::vector<Case>{
           {false, "", 0, "Mode : Scheduled Backup Options : Standard Mode : Compression on transmission, Mirroring "},
           {true, "acct",  0,
            "Mode : Scheduled Restore Options : Standard Mode : Compression on transmission, Mirroring , Autosync "
            "enabled"},
           {false, "other", 0, "Mode : Scheduled Backup Options : Standard Mode : Compression on transmission, Mirroring "},
           // An expired account is refused with its own text, without the mode.
           {false, "", 1, ""}}) {
    // The profile's data folder, in which the session-log folder is made.
    const std::string data = profile_->home() + "/.local/share/velmor";
    fs::create_directories(data);
    for (fs::path p = data; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
    host_.sessionLines.clear();
    host_.reports.clear();
    host_.autosyncFor = c.autosyncFor;
    host_.accountState = c.accountState;
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
    Item i = item();
    if (c.restore) i.setScheduleType(1);
    store({i});
    tick();
    EXPECT_TRUE(start_.calls.empty());
    EXPECT_FALSE(path_.state().mIsRunning);
    ASSERT_EQ(host_.reports.size(), 1u);
    const auto& lines = host_.sessionLines;
    const auto details = std::find(lines.begin(), lines.end(),
                                   "Details of Scheduled data: Scheduled Date and time : " + i.scheduleTimeString() +
                                       " Scheduled frequency : " + i.frequencyString());
    // The refused login's own session log, the profile's file, holds the reason; only the unknown failure
    // gives it its start time.
    const std::string log = runner_->fields().mSessionFilePath;
    ASSERT_TRUE(log.starts_with(profile_->home() + "/.local/share/velmor/SessionLogs/" +
                                (c.restore ? "Restore/" : "Backup/")))
        << log;
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
    EXPECT_EQ(st.st_uid, profile_->uid());
    const std::string text = dir_.read(log);
    EXPECT_NE(text.find(c.mode.empty() ? "has expired." : failed), std::string::npos) << text;
    EXPECT_EQ(text.starts_with("Start Time: "), !c.mode.empty()) << text;
    if (c.mode.empty()) {
      EXPECT_EQ(details, lines.end());
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Mode : "); }), 0);
      EXPECT_NE(host_.reports[0], failed);
      continue;
    }
    EXPECT_EQ(host_.reports[0], failed);
    // The scheduled job, its mode, then the reason.
    ASSERT_NE(details, lines.end()) << c.mode;
    ASSERT_LT(details + 2, lines.end());
    EXPECT_EQ(*(details + 1), c.mode);
    EXPECT_EQ(*(details + 2), failed);
  }
}

TEST_F(OlderScheduleStartPathTest, ThePlanOfTheAccountRefusesItsOnlineBackupsOnly) {
  const std::string mobile =
      "\nYour current plan allows data backup only from mobiles. Upgrade your account to backup unlimited computers and "
      "devices.\n";
  const std::string readOnly =
      "\nYour current plan does not allow data backup for this computer. Contact Dunmeer support for details.\n";
  const std::string volume = dir_.file("volume");
  fs::create_directories(volume);
  ::chown(volume.c_str(), profile_->uid(), profile_->gid());
  ownedFile(".local/share/velmor/acct/DestinationDrive.txt", volume);
  ownedFile(".local/share/velmor/acct/DestinationPermission", "");
  host_.mounted = volume;
  struct Case {
    std::string planType, accessType;
    std::uint32_t backupType, scheduleType;
    std::string refusal;  // empty: the job starts
  };
  for (const Case& c : std::vector<Case>{
           {"MobileOnly", "ReadOnly", 0, 0, mobile},
           {"Unlimited", "ReadOnly", 0, 0, readOnly},
           {"Unlimited", "Full", 0, 0, ""},
           {"MobileOnly", "", 1, 0, ""},
           {"Unlimited", "ReadOnly", 0, 1, ""}}) {
    SCOPED_TRACE(c.planType + "/" + c.accessType + " type " + std::to_string(c.backupType) + "/" +
                 std::to_string(c.scheduleType));
    start_.calls.clear();
    host_.reports.clear();
    path_.withState([](LegacyJobState& s) {
      s.mIsRunning = false;
      s.gVelmorUserName.clear();
    });
    fs::create_directories(dir_.file("users/acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir_.file("users/acct/UserInfo.plist"),
        PlistValue(PlistDict{{"plan_type", c.planType}, {"access_type", c.accessType}})));
    Item i = item();
    i.setBackupType(c.backupType);
    i.setScheduleType(c.scheduleType);
    store({i, item("second")});
    tick();
    if (c.refusal.empty()) {
      EXPECT_TRUE(host_.reports.empty());
      EXPECT_EQ(start_.calls.size(), 1u);
      continue;
    }
    // Held and reported; the tick ends, so the other account's item waits too.
    EXPECT_EQ(host_.reports, std::vector<std::string>{c.refusal});
    EXPECT_TRUE(start_.calls.empty());
    EXPECT_TRUE(heldLast("acct"));
    EXPECT_TRUE(runner_->fields().mISScheduleBackup);
    EXPECT_TRUE(runner_->fields().isFailureMessage);
    EXPECT_EQ(runner_->fields().userNameForValidAccount, "");
    EXPECT_EQ(runner_->fields().mSessionFilePath, "");
    EXPECT_EQ(path_.state().gVelmorUserName, "");
    EXPECT_FALSE(path_.state().mIsRunning);
    // The refused job's session log, in the profile's own folder, carries the reason in its summary.
    const std::string logs = profile_->home() + "/.local/share/velmor/SessionLogs/Backup";
    bool found = false;
    for (const auto& entry : fs::directory_iterator(logs))
      if (entry.path().extension() == ".summary" && TempDir::read(entry.path().string()).find(c.refusal) != std::string::npos)
        found = true;
    EXPECT_TRUE(found);
  }
}

TEST(OlderScheduleStartPathLogin, TheLoginTextAndTheAccountStateChooseTheRefusal) {
  struct Case {
    std::optional<std::string> text;
    int expired;
    std::string trace, report;
  };
  const std::string cancelled = "Unable to connect to the server.\nReason: Account 'a' has been canceled.";
  for (const Case& c : std::vector<Case>{
           {"account is under maintenance @ERROR: protocol version mismatch", 0,
            "Failed to login to 'a' account. Reason: Your account is under maintenance",
            "Unable to connect to the server.\nReason: account 'a' is under maintenance. Try later."},
           {"@ERROR: protocol version mismatch", 0,
            "You are currently using an older version of the application. Download and install the latest version "
            "from site",
            "You are currently using an older version of the application. Download and install the latest version "
            "from site"},
           {"@ERROR: account has been cancelled", 0, "Failed to login to 'a' account. Reason: Your account has been cancelled",
            cancelled},
           {std::nullopt, 2, "Unable to connect to the server.\nReason: account 'a' has been canceled.", cancelled},
           {"other", 1, "Unable to connect to the server. \nReason: account 'a' has expired.",
            "Unable to connect to the server. \nReason: account 'a' has expired."},
           {std::nullopt, 0,
            "Failed to login to 'a' account. Possible reason: Ensure that you do not have an intermittent internet "
            "connection.",
            "Failed to login to 'a' account. Possible reason: Ensure that you do not have an intermittent internet "
            "connection."}}) {
    const auto refusal = Path::loginRefusal(c.text, c.expired, "a", "site");
    EXPECT_EQ(refusal.trace, c.trace) << c.text.value_or("(none)");
    EXPECT_EQ(refusal.report, c.report) << c.text.value_or("(none)");
  }
  EXPECT_EQ(Path::planRefusal("MobileOnly", "ReadOnly")->substr(0, 40), "\nYour current plan allows data backup on");
  EXPECT_NE(Path::planRefusal("Unlimited", "ReadOnly"), std::nullopt);
  EXPECT_EQ(Path::planRefusal("Unlimited", "Full"), std::nullopt);
}

TEST_F(OlderScheduleStartPathTest, AnAccountSwitchRefreshesTheQuotaOnceAndASpentQuotaMovesTheAccountsItemsOn) {
  auto r = std::make_unique<OlderScheduleRunner>(path_, runnerHost_, nullptr);
  OlderScheduleStartPath startPath(path_, *r, host_, start_);
  auto runner = std::make_unique<OlderScheduleRunner>(
      path_, runnerHost_, [&](Item& i, const std::string& a, OlderWorkingList& l, std::size_t at) { return startPath(i, a, l, at); });
  // One start path over several ticks keeps its last account; it reports to r, so the ticking runner is
  // never held by the refusals of this test.
  const auto again = [&](std::chrono::minutes later) {
    clock_->advance(later);
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
    store({item()});
    runner->readReferenceFile();
  };
  again(0min);
  EXPECT_EQ(host_.backgroundRefreshes, 1);
  again(30min);
  EXPECT_EQ(host_.backgroundRefreshes, 1);
  EXPECT_FALSE(startPath.isGreaterThan30Min());
  again(31min);
  EXPECT_EQ(host_.backgroundRefreshes, 2);
  EXPECT_TRUE(startPath.isGreaterThan30Min());
  EXPECT_EQ(start_.calls.size(), 3u);

  // A spent quota: every passed item of the account moves on (its frequency kept), the notice goes once,
  // the scheduler state becomes "0", and the tick goes on to the other account's item.
  host_.quotaSpent = "acct";
  start_.calls.clear();
  dir_.write("SchedulerState", "1");
  const auto now = clock_->systemNow();
  Item hourly = item("acct", Item::kHourly);
  hourly.setScheduleTime(now - 3h - 10min);
  Item immediate = item("acct", Item::kImmediate);
  immediate.setScheduleTime(now - 2h);
  path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
  store({item(), hourly, immediate, item("second")});
  runner->readReferenceFile();
  EXPECT_EQ(start_.calls, std::vector<std::string>{"second second@server 2"});
  EXPECT_EQ(host_.quotaNotices, std::vector<std::string>{"acct"});
  EXPECT_EQ(platform::PropertyList::readDictionary(dir_.file("SchedulerState")), (platform::PlistDict{{"SchedulerState", "0"}}));
  EXPECT_TRUE(r->fields().mISScheduleBackup);
  const auto items = stored();
  for (const Item& i : items) {
    if (i.velmorUserName() != "acct") continue;
    EXPECT_NE(i.frequency(), Item::kImmediate);
    EXPECT_GT(i.scheduleTime(), now) << i.frequency();
    if (i.frequency() == Item::kHourly) { EXPECT_EQ(i.scheduleTime(), now + 50min); }
  }
}

TEST_F(OlderScheduleStartPathTest, ASpentQuotaMovesTheAccountsItemsInTheTicksListTooSoTheNextAccountStillStarts) {
  host_.quotaSpent = "acct";
  const auto now = clock_->systemNow();
  Item earlier = item();
  earlier.setScheduleTime(now - 5min);
  store({item(), earlier, item("second")});
  tick();
  // The account's second due item is not taken for due a second time in the same tick: the other
  // account's item starts.
  EXPECT_EQ(start_.calls, std::vector<std::string>{"second second@server 2"});
  EXPECT_EQ(host_.quotaNotices, std::vector<std::string>{"acct"});
  std::size_t moved = 0;
  for (const Item& i : stored())
    if (i.velmorUserName() == "acct") {
      EXPECT_GT(i.scheduleTime(), now);
      ++moved;
    }
  EXPECT_EQ(moved, 2u);
}

TEST_F(OlderScheduleStartPathTest, TheQuotaRuleAndALowBatteryWriteToTheirJobsOwnSessionLogNeverAnEarlierOne) {
  OlderScheduleRunner fields(path_, runnerHost_, nullptr);
  OlderScheduleStartPath startPath(path_, fields, host_, start_);
  OlderScheduleRunner runner(path_, runnerHost_,
                             [&](Item& i, const std::string& a, OlderWorkingList& l, std::size_t at) { return startPath(i, a, l, at); });
  const auto round = [&](const Item& i) {
    clock_->advance(2s);
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
    store({i});
    runner.readReferenceFile();
    return fields.fields().mSessionFilePath;
  };
  const auto holds = [](const std::string& file, std::string_view text) {
    return TempDir::read(file).find(text) != std::string::npos;
  };
  // The session its account's user left open at logout, taken up last.
  const std::string open = ownedFile(".local/share/velmor/SessionLogs/Backup/ 03-10-2026-09-00-00", "Started\n");
  // A refused local backup leaves its session log behind.
  Item local = item();
  local.setBackupType(1);
  dir_.write("ReIndexing", "");
  const std::string refused = round(local);
  ASSERT_FALSE(refused.empty());
  fs::remove(dir_.file("ReIndexing"));

  // A spent quota: the logged-on line goes to the job's own new session log, and the logged-out line once.
  host_.quotaSpent = "acct";
  const std::string quota = round(item());
  ASSERT_FALSE(quota.empty());
  EXPECT_NE(quota, refused);
  EXPECT_TRUE(holds(quota, "Successfully logged on to 'acct' account"));
  EXPECT_FALSE(holds(refused, "Successfully logged on"));
  EXPECT_EQ(std::count(host_.sessionLines.begin(), host_.sessionLines.end(), "acct has logged out"), 1);
  host_.quotaSpent.clear();

  // A low battery: the skipped job's block goes to its own session log, or to the session left open at
  // logout when there is one.
  host_.batteryLow = true;
  const std::string battery = round(item());
  EXPECT_TRUE(holds(battery, "\nBackup has been skipped due to low battery\nBackup start time: ")) << battery;
  EXPECT_TRUE(holds(battery, "Files backed up now: 0"));
  EXPECT_FALSE(holds(quota, "low battery"));
  host_.logoutSession = open;
  EXPECT_EQ(round(item()), open);
  EXPECT_TRUE(holds(open, "Started\n\nBackup has been skipped due to low battery\n"));
  EXPECT_EQ(host_.reports.back(), std::string(Path::kLowBattery));
}

}  // namespace
}  // namespace velmor::daemon
