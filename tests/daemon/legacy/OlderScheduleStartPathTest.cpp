// The older runner's start path, driven by the runner's tick over a temporary archive: the schedule switch
// and its desktop notice, a local backup's index and destination, interactive work, the battery rule, the
// login refusals' texts, and an accepted item's job state and one call of a recording job start.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/legacy/OlderScheduleStartPath.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;
using Item = VelmorScheduleItem;
using Path = OlderScheduleStartPath;
using D = ScheduleDates;
using namespace std::chrono_literals;

class PathHost : public OlderScheduleStartPath::Host {
 public:
  void postScheduleSettings() override { ++posts; }
  void sendNotificationReports(const std::string& text, const Item&) override { reports.push_back(text); }
  Json desktopNotificationDetails(std::string_view) override { return {{"UserName", "acct"}}; }
  void sendToAllMonitors(const Json& message, int tag) override { monitors.push_back({message, tag}); }
  bool shouldExecuteBackup() override { return !interactiveRunning; }
  bool doesOperationExistForUser(std::string_view operation, std::string_view account) override {
    return registered == std::string(account) + "/" + std::string(operation);
  }
  bool isValidUser(std::string_view) override { return loginAccepted; }
  int isAccountExpiredForUser(std::string_view) override { return accountState; }
  bool isAutosyncEnabledForUser(std::string_view account) override { return account == autosyncFor; }
  void logScheduledSession(std::string_view line) override { sessionLines.emplace_back(line); }
  bool isBatteryLowForScheduledBackup(std::string_view) override { return batteryLow; }
  bool isVolume(const std::string& path) override { return path == mounted; }
  bool isQuotaExceededforUser(std::string_view account) override { return account == quotaSpent; }
  void refreshQuotaInBackground() override { ++backgroundRefreshes; }
  void writeQuotaExcededDetailsToLogSendnotification(const Item& item) override {
    quotaNotices.emplace_back(item.velmorUserName());
  }
  void writeBackupFailureCountToFile(const Item& item, std::string_view message) override {
    failures.push_back(item.velmorUserName() + ": " + std::string(message));
  }
  void checkBackupFailurNotification(const Item& item) override { failureChecks.push_back(item.velmorUserName()); }
  std::optional<std::string> takeLogoutSession(std::string_view velmorUser) override {
    sessionsTaken.emplace_back(velmorUser);
    return logoutSession;
  }

  int posts = 0;
  std::vector<std::string> reports;
  std::vector<std::pair<Json, int>> monitors;
  bool interactiveRunning = false;
  std::string registered;
  bool loginAccepted = true;
  int accountState = 0;
  std::string autosyncFor;
  std::vector<std::string> sessionLines;
  bool batteryLow = false;
  std::string mounted;
  std::string quotaSpent;
  int backgroundRefreshes = 0;
  std::vector<std::string> quotaNotices;
  std::optional<std::string> logoutSession;
  std::vector<std::string> sessionsTaken;
  std::vector<std::string> failures;
  std::vector<std::string> failureChecks;
};

class RecordingJobStart : public OlderJobStart {
 public:
  bool start(const std::string& account, const std::string& userAtServer, const Item& item) override {
    std::lock_guard lock(mutex);
    calls.push_back(account + " " + userAtServer + " " + std::to_string(item.frequency()));
    return answer;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  bool answer = true;
};

class OlderScheduleStartPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << whyNot;
    ::chmod(dir_.path().c_str(), 0755);
    resource_ = std::make_unique<testsupport::TestResource>(PlistDict{
        {"SchedulerSettingsFile", archive()},
        {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
        {"BandwidthThrottleFilePathForZts", dir_.file("users/%@/BandwidthThrottleZts.plist")},
        {"SchedulerStatusFilePath", dir_.file("SchedulerStatus.txt")},
        {"NotificationDetailsRootFilePath", dir_.file("users/%@/NotificationDetails.plist")},
        {"DatabaseReIndexingStatusPath", dir_.file("ReIndexing")},
        {"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.txt"},
        {"DestinationDrivePermissionCheck", "%@/.local/share/velmor/%@/DestinationPermission"},
        {"RootUserFolder", dir_.file("users/%@")},
        {"ZtsUserDetails", dir_.file("users/%@/ZtsUserDetails.plist")},
        {"SchedulerLoginInfo", dir_.file("SchedulerLoginInfo.txt")},
        {"DeamonPreferencePath", dir_.file("DaemonPreferences.plist")},
        {"UserInfoPath", dir_.file("users/%@/UserInfo.plist")},
        {"SchedulerState", dir_.file("SchedulerState")},
        {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
    });
    ownedFile(".config/velmor/acct/LoginDetails.plist", "");
    ownedFile(".config/velmor/second/LoginDetails.plist", "");
    clock_->setSystemNow(D::localDate(2026, 3, 10, 10, 0, 0));
  }

  std::string archive() const { return dir_.file("Schedules.plist"); }
  std::string ownedFile(const std::string& rest, const std::string& text) const {
    const std::string path = profile_->home() + "/" + rest;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    for (fs::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      EXPECT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
    return path;
  }
  Item item(std::string account = "acct", std::uint32_t frequency = Item::kDaily) const {
    const auto now = clock_->systemNow();
    Item i(now);
    i.setFrequency(frequency);
    i.setScheduleTime(now - 1min);
    i.setVelmorUserName(account);
    i.setUsername(account + ": " + profile_->name());
    i.setProfileName(profile_->name());
    i.setUserAtServer(account + "@server");
    i.setProcessReferenceFile("/ref/" + account);
    return i;
  }
  void store(const std::vector<Item>& items) const {
    ScheduleArchive::Entries entries;
    for (const Item& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
    ASSERT_TRUE(ScheduleArchive::write(archive(), entries));
  }
  std::vector<Item> stored() const {
    const auto entries = ScheduleArchive::read(archive());
    return entries ? ScheduleArchive::items(*entries) : std::vector<Item>{};
  }
  // One tick of the runner with the real start path; before sees the runner first.
  void tick(const std::function<void(OlderScheduleRunner&)>& before = {}) {
    OlderScheduleRunner* self = nullptr;
    std::unique_ptr<OlderScheduleStartPath> startPath;
    runner_ = std::make_unique<OlderScheduleRunner>(
        path_, runnerHost_, [&](Item& i, const std::string& account, OlderWorkingList& list, std::size_t at) {
          return (*startPath)(i, account, list, at);
        });
    self = runner_.get();
    startPath = std::make_unique<OlderScheduleStartPath>(path_, *self, host_, start_);
    if (before) before(*runner_);
    runner_->readReferenceFile();
  }
  bool heldLast(const std::string& account) const {
    const auto items = stored();
    return !items.empty() && items.back().velmorUserName() == account && items.back().status() == Item::kInProgress;
  }

  TempDir dir_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<testsupport::TestResource> resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  testsupport::EjectingLegacyHost legacyHost_;
  LegacyJobPath path_{legacyHost_, true, clock_};
  OlderScheduleRunner::Host runnerHost_;
  PathHost host_;
  RecordingJobStart start_;
  std::unique_ptr<OlderScheduleRunner> runner_;
};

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
