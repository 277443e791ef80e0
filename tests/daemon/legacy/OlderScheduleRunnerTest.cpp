// The older scheduled-job runner's tick over a temporary archive with a manual clock: the due window, the
// priority of a due Immediate item, the next runs of items whose time went by, the wait for a cancelled
// continuous backup, the idle ticks while a scheduled job is handled, the items of other profiles, and an
// archive that another program writes during the tick. The start path is a recording fake.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "daemon/legacy/NoScheduledJobsReminder.h"
#include "daemon/legacy/OlderScheduleRunner.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;
using Item = VelmorScheduleItem;
using Outcome = OlderScheduleRunner::Outcome;
using Time = OlderScheduleRunner::Time;
using D = ScheduleDates;
using namespace std::chrono_literals;

class RunnerHost : public OlderScheduleRunner::Host {
 public:
  std::optional<platform::PlistDict> notificationDetails(std::string_view) override { return details; }
  void cancelContinuousBackup() override { ++cancels; }
  void setIsCDP(bool continuous) override { cdp.push_back(continuous); }
  void logScheduledSession(std::string_view line) override { session.emplace_back(line); }
  void removeSessionsOfVelmorUser(std::string_view user) override { logoutRemoved.emplace_back(user); }
  void checkBackupFailurNotification(const Item& item) override { failureChecks.push_back(item.velmorUserName()); }

  std::optional<PlistDict> details;
  std::atomic<int> cancels{0};
  std::vector<bool> cdp;
  std::vector<std::string> session;
  std::vector<std::string> logoutRemoved;
  std::vector<std::string> failureChecks;
};

class OlderScheduleRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << whyNot;
    resource_ = std::make_unique<testsupport::TestResource>(PlistDict{
        {"SchedulerSettingsFile", archive()},
        {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
        {"BandwidthThrottleFilePathForZts", dir_.file("users/%@/BandwidthThrottleZts.plist")},
        {"LoggedInUserNamesListPath", dir_.file("LoggedIn.txt")},
        {"RootUserFolder", dir_.file("users/%@")},
    });
    // The profile's own login details name the account.
    const std::string details = profile_->home() + "/.config/velmor/acct/LoginDetails.plist";
    fs::create_directories(fs::path(details).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(details, PlistValue(PlistDict{{"VelmorUsername", "acct"}}), 0600));
    for (fs::path p = details; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
    clock_->setSystemNow(D::localDate(2026, 3, 10, 10, 0, 0));
  }

  std::string archive() const { return dir_.file("Schedules.plist"); }
  Time now() const { return clock_->systemNow(); }
  Item item(std::uint32_t frequency, Time at, std::string account = "acct") const {
    Item i(at);
    i.setFrequency(frequency);
    i.setScheduleTime(at);
    i.setVelmorUserName(account);
    i.setUsername(account + ": " + profile_->name());
    i.setProfileName(profile_->name());
    i.setProcessReferenceFile("/ref/" + account + std::to_string(frequency));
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
  // A runner whose start path records the items it is handed and answers `answer`.
  std::unique_ptr<OlderScheduleRunner> runner(Outcome answer = Outcome::endTick) {
    return std::make_unique<OlderScheduleRunner>(
        path_, host_, [this, answer](Item& i, const std::string& account, OlderWorkingList&, std::size_t) {
          taken_.push_back(account + "/" + std::to_string(i.frequency()));
          return answer;
        });
  }

  TempDir dir_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<testsupport::TestResource> resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  testsupport::RecordingLegacyHost legacyHost_;
  LegacyJobPath path_{legacyHost_, true, clock_};
  RunnerHost host_;
  std::vector<std::string> taken_;
};

TEST(OlderScheduleRunnerDue, TheWindowIsSixteenMinutesWideAndStartMissedTakesAnyLateItem) {
  const Time now = D::localDate(2026, 3, 10, 10, 0, 0);
  struct Case {
    std::chrono::seconds late;
    bool startMissed;
    std::uint32_t status;
    bool due;
  };
  for (const Case& c : std::vector<Case>{{15min + 59s, false, Item::kScheduled, true},
                                         {16min, false, Item::kScheduled, false},
                                         {16min, true, Item::kScheduled, true},
                                         {48h, true, Item::kScheduled, true},
                                         {0s, false, Item::kScheduled, true},
                                         {-30s, true, Item::kScheduled, false},
                                         {-2h, true, Item::kScheduled, false},
                                         {1min, false, Item::kInProgress, false}}) {
    Item i(now);
    i.setScheduleTime(now - c.late);
    i.setStatus(c.status);
    EXPECT_EQ(OlderScheduleRunner::isDue(i, now, c.startMissed), c.due)
        << c.late.count() << " s late, start-missed " << c.startMissed;
  }
}

TEST_F(OlderScheduleRunnerTest, ADueItemGoesToTheStartPathAndOnlyDueImmediateItemsGoFirst) {
  // A due Immediate item is taken before a due Daily item.
  store({item(Item::kDaily, now() - 5min, "first"), item(Item::kImmediate, now() - 1min)});
  // The profile names the second account too, so both items are its own.
  const std::string details = profile_->home() + "/.config/velmor/first/LoginDetails.plist";
  fs::create_directories(fs::path(details).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(details, PlistValue(PlistDict{}), 0600));
  for (fs::path p = details; p.string().size() > profile_->home().size(); p = p.parent_path())
    ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);

  runner(Outcome::stayed)->readReferenceFile();
  EXPECT_EQ(taken_, std::vector<std::string>{"acct/0"});
  // The Daily item was neither started nor moved.
  EXPECT_EQ(stored()[0].scheduleTime(), now() - 5min);

  // An Immediate item that lies ahead blocks nothing.
  taken_.clear();
  store({item(Item::kDaily, now() - 5min, "first"), item(Item::kImmediate, now() + 1h)});
  runner(Outcome::stayed)->readReferenceFile();
  EXPECT_EQ(taken_, std::vector<std::string>{"first/2"});
}

TEST_F(OlderScheduleRunnerTest, ItemsWhoseTimeWentByGetTheirNextRunAndKeepTheirStatus) {
  const Time yesterdayNine = D::localDate(2026, 3, 9, 9, 0, 0);
  Item inProgress = item(Item::kDaily, now() - 2h);
  inProgress.setStatus(Item::kInProgress);
  store({item(Item::kHourly, D::localDate(2026, 3, 10, 7, 20, 0)), item(Item::kMonthly, D::localDate(2026, 1, 31, 9, 0, 0)),
         inProgress, item(Item::kImmediate, now() - 20min), item(Item::kWeekdays, yesterdayNine)});
  runner()->readReferenceFile();
  EXPECT_TRUE(taken_.empty());
  const auto items = stored();
  // The late Immediate item without start-missed is gone; hourly and monthly items keep their frequency; a
  // Weekdays item becomes Daily, so it does not stay passed and never run again.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].frequency(), Item::kHourly);
  EXPECT_EQ(items[0].scheduleTime(), D::localDate(2026, 3, 10, 10, 20, 0));
  EXPECT_EQ(items[1].frequency(), Item::kMonthly);
  EXPECT_EQ(items[1].scheduleTime(), D::localDate(2026, 3, 31, 9, 0, 0));
  EXPECT_EQ(items[2].frequency(), Item::kDaily);
  EXPECT_EQ(items[2].status(), Item::kInProgress);
  EXPECT_GT(items[2].scheduleTime(), now());
  EXPECT_EQ(items[3].frequency(), Item::kDaily);
  EXPECT_EQ(items[3].scheduleTime(), D::localDate(2026, 3, 11, 9, 0, 0));
  // Each passed item's logout-state sessions went.
  EXPECT_EQ(host_.logoutRemoved.size(), 5u);

  // A Daily item of yesterday 09:00: at 10:00 it moves to tomorrow and the passed flag ends cleared; at
  // 08:50 it moves to today's 09:00 and the flag keeps the old time.
  store({item(Item::kDaily, yesterdayNine)});
  auto r = runner();
  r->readReferenceFile();
  EXPECT_EQ(stored()[0].scheduleTime(), D::localDate(2026, 3, 11, 9, 0, 0));
  EXPECT_FALSE(r->fields().isScheduleTimePassed);
  EXPECT_FALSE(r->fields().oldScheduleTime);
  clock_->setSystemNow(D::localDate(2026, 3, 10, 8, 50, 0));
  store({item(Item::kDaily, yesterdayNine)});
  r->readReferenceFile();
  EXPECT_EQ(stored()[0].scheduleTime(), D::localDate(2026, 3, 10, 9, 0, 0));
  EXPECT_TRUE(r->fields().isScheduleTimePassed);
  EXPECT_EQ(r->fields().oldScheduleTime, std::optional<Time>(yesterdayNine));
}

TEST_F(OlderScheduleRunnerTest, StartMissedComesFromTheOwnersNotificationSettingsPerTarget) {
  Item local = item(Item::kDaily, now() - 2h, "acct");
  local.setBackupType(1);
  for (const auto& [key, taken] : std::vector<std::pair<std::string, bool>>{{"startMissedJobState", false},
                                                                              {"localStartMissedJobState", true}}) {
    taken_.clear();
    store({local});
    host_.details = PlistDict{{key, 1}};
    runner()->readReferenceFile();
    EXPECT_EQ(!taken_.empty(), taken) << key;
  }
}

TEST_F(OlderScheduleRunnerTest, ARunningJobOrAHandledScheduleKeepsTheTickFromStartingAnything) {
  store({item(Item::kDaily, now() - 1min)});
  auto r = runner();
  r->withFields([](OlderScheduleRunner::Fields& f) { f.mISScheduleBackup = true; });
  r->readReferenceFile();
  EXPECT_TRUE(taken_.empty());
  EXPECT_TRUE(host_.session.empty());
  r->scheduleHandled();

  path_.withState([](LegacyJobState& s) { s.mIsRunning = true; });
  Item restart = item(Item::kDaily, now() - 1min);
  restart.setScheduleBackupWillRestart(true);
  store({restart});
  r->withFields([](OlderScheduleRunner::Fields& f) { f.backupWillRestart = true; });
  r->readReferenceFile();
  EXPECT_TRUE(taken_.empty());
  EXPECT_EQ(host_.session, std::vector<std::string>{std::string(OlderScheduleRunner::kRunning1)});
  EXPECT_FALSE(r->fields().backupWillRestart);
}

TEST_F(OlderScheduleRunnerTest, ARunningContinuousBackupIsCancelledAndWaitedForButNeverOverlapsTheJob) {
  store({item(Item::kDaily, now() - 1min)});
  path_.withState([](LegacyJobState& s) { s.mIsRunning = true; });
  auto r = runner();
  // It ends during the third wait: the job state is freed and the item goes to the start path.
  r->continuousBackupStarted();
  std::thread tick([&] { r->readReferenceFile(); });
  for (int n = 0; n < 2; ++n) {
    while (clock_->pendingCount() == 0) std::this_thread::sleep_for(1ms);
    clock_->advance(OlderScheduleRunner::kContinuousWait);
  }
  while (clock_->pendingCount() == 0) std::this_thread::sleep_for(1ms);
  r->continuousBackupEnded();
  tick.join();
  EXPECT_EQ(host_.cancels, 1);
  EXPECT_EQ(host_.session.front(), OlderScheduleRunner::kContinuousCancelled);
  EXPECT_EQ(host_.cdp, std::vector<bool>{false});
  EXPECT_FALSE(path_.state().mIsRunning);
  EXPECT_EQ(taken_, std::vector<std::string>{"acct/2"});

  // One that never ends: after 21 waits of 3 s the tick ends and the item waits for the next one.
  taken_.clear();
  path_.withState([](LegacyJobState& s) { s.mIsRunning = true; });
  r->continuousBackupStarted();
  std::thread second([&] { r->readReferenceFile(); });
  for (int n = 0; n < OlderScheduleRunner::kContinuousWaits; ++n) {
    while (clock_->pendingCount() == 0) std::this_thread::sleep_for(1ms);
    clock_->advance(OlderScheduleRunner::kContinuousWait);
  }
  second.join();
  EXPECT_EQ(host_.cancels, 2);
  EXPECT_TRUE(taken_.empty());
  EXPECT_TRUE(path_.state().mIsRunning);
  EXPECT_TRUE(r->fields().mISCDPBackupRunning);
}

TEST_F(OlderScheduleRunnerTest, AnItemOfAProfileWhoseLoginDetailsDoNotNameItsAccountIsSkipped) {
  Item foreign = item(Item::kDaily, now() - 1min, "other");
  Item passed = item(Item::kDaily, now() - 3h, "other");
  store({foreign, passed});
  runner()->readReferenceFile();
  EXPECT_TRUE(taken_.empty());
  // Neither started nor moved.
  EXPECT_EQ(stored()[1].scheduleTime(), now() - 3h);
  EXPECT_TRUE(host_.logoutRemoved.empty());
}

TEST_F(OlderScheduleRunnerTest, AnotherWritersItemSurvivesTheTicksChanges) {
  store({item(Item::kDaily, now() - 1min), item(Item::kDaily, now() - 3h)});
  auto r = std::make_unique<OlderScheduleRunner>(
      path_, host_, [&](Item&, const std::string&, OlderWorkingList& list, std::size_t position) {
        // Another program adds an item while the start path holds this one.
        ScheduleArchive::update(archive(), [&](ScheduleArchive::Entries& entries) {
          entries.push_back(ScheduleArchive::Entry::of(item(Item::kHourly, now() + 2h, "added")));
        });
        list.moveToEnd(position, [](Item& held) { held.setStatus(Item::kInProgress); });
        return Outcome::moved;
      });
  r->readReferenceFile();
  const auto items = stored();
  ASSERT_EQ(items.size(), 3u);
  // The passed item moved on, the added one is kept, the held one is last and in progress.
  EXPECT_EQ(items[0].scheduleTime(), D::localDate(2026, 3, 11, 7, 0, 0));
  EXPECT_EQ(items[1].velmorUserName(), "added");
  EXPECT_EQ(items[2].status(), Item::kInProgress);
}

TEST_F(OlderScheduleRunnerTest, TheBandwidthFileArgumentsNameBothThrottleFiles) {
  auto r = runner();
  r->setZTSBandwidthFileForUser("acct");
  EXPECT_EQ(r->fields().mBandwidthFilePath1, "--bw-file=" + dir_.file("users/acct/BandwidthThrottleZts.plist"));
  EXPECT_EQ(r->fields().mBandwidthFilePath2, "--bw-file=" + dir_.file("users/acct/VDThrottleB.txt"));
  r->setZTSBandwidthFileForUser("../etc");
  EXPECT_EQ(r->fields().mBandwidthFilePath1, "");
}

TEST_F(OlderScheduleRunnerTest, EveryTickBeginsWithTheNoScheduledJobsCheckOfTheArchivesItems) {
  dir_.write("LoggedIn.txt", "acct\nrestoring\n");
  NoScheduledJobsReminder::Host reminderHost;
  reminderHost.preferences = [](std::string_view) { return std::optional<PlistDict>(); };
  auto reminder = std::make_shared<NoScheduledJobsReminder>(reminderHost, clock_);
  Item restore = item(Item::kDaily, now() + 1h, "restoring");
  restore.setScheduleType(1);
  store({item(Item::kDaily, now() + 1h), restore});
  OlderScheduleRunner r(path_, host_, nullptr, reminder);
  r.readReferenceFile();
  EXPECT_FALSE(TempDir::exists(dir_.file("users/acct/NoScheduledJobs.txt")));
  EXPECT_TRUE(TempDir::exists(dir_.file("users/restoring/NoScheduledJobs.txt")));
}

}  // namespace
}  // namespace velmor::daemon
