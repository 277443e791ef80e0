// Questions about running scheduled jobs, the stop of one through the screen of its kind, and what the
// scheduler panel shows in order of precedence.
#include "app/scheduler/RunningSchedules.h"
#include "app/scheduler/SchedulerPanel.h"
#include "tests/app/scheduler/SchedulerTestRig.h"

namespace velmor::app::schedtest {
namespace {

ScheduleArchive::Entries entriesOf(const std::vector<Item>& items) {
  ScheduleArchive::Entries entries;
  entries.push_back({platform::PlistValue(platform::PlistArray{}), std::nullopt});
  for (const auto& i : items) entries.push_back(ScheduleArchive::Entry::of(i));
  return entries;
}

Item runningItem(const std::string& owner, std::uint32_t backupType, std::uint32_t scheduleType = 0) {
  Item i = item(owner, backupType, scheduleType);
  i.setStatus(Item::kInProgress);
  return i;
}

TEST(RunningSchedulesQueries, AnsweredFromTheFirstRunningItem) {
  const auto otherRestore = entriesOf({item("bob@example.com: alice"), runningItem("bob@example.com: carol", 3, 1)});
  EXPECT_TRUE(RunningSchedules::isScheduleBackupInProgress(otherRestore));
  EXPECT_FALSE(RunningSchedules::isScheduleBackupInProgressForUserIrrespectiveOfProfile(otherRestore, "bob@example.com"))
      << "restores do not count";
  EXPECT_FALSE(RunningSchedules::isScheduleBackupInProgressForUser(otherRestore, "bob@example.com", "alice"));
  EXPECT_TRUE(RunningSchedules::isScheduleBackupInProgressForUser(otherRestore, "bob@example.com", "carol"));
  EXPECT_EQ(RunningSchedules::scheduleOperationType(otherRestore), 1);
  EXPECT_EQ(RunningSchedules::runningScheduleBackupType(otherRestore), 3);

  const auto backups = entriesOf({runningItem("bob@example.com: carol", 2), runningItem("bob@example.com", 1)});
  EXPECT_TRUE(RunningSchedules::isScheduleBackupInProgressForUserIrrespectiveOfProfile(backups, "bob@example.com"));
  EXPECT_EQ(RunningSchedules::runningScheduleBackupType(backups), 2) << "the first running item";
  EXPECT_EQ(RunningSchedules::scheduleOperationType(backups), 0);

  const auto idle = entriesOf({item("bob@example.com: alice", 1)});
  EXPECT_FALSE(RunningSchedules::isScheduleBackupInProgress(idle));
  EXPECT_EQ(RunningSchedules::runningScheduleBackupType(idle), 0);
  EXPECT_FALSE(RunningSchedules::getRunningSchedule(idle));
}

TEST(RunningSchedulesQueries, OnlineBackupOfTheAccountInTheProfile) {
  struct Case {
    const char* name;
    bool running;
    std::uint32_t backupType;
    const char* account;
    const char* profile;
    bool answer;
  };
  for (const Case& c : {Case{"match", true, 0, "bob@example.com", "alice", true},
                        Case{"not running", false, 0, "bob@example.com", "alice", false},
                        Case{"local backup", true, 1, "bob@example.com", "alice", false},
                        Case{"other account", true, 0, "other@example.com", "alice", false},
                        Case{"other profile", true, 0, "bob@example.com", "carol", false}}) {
    Item i = c.running ? runningItem("x: y", c.backupType) : item("x: y", c.backupType);
    i.setVelmorUserName(c.account);
    i.setProfileName(c.profile);
    EXPECT_EQ(RunningSchedules::isScheduleBackupInProgressForUserInProfile(entriesOf({i}), "bob@example.com", "alice"),
              c.answer)
        << c.name;
  }
}

class StopRecorder : public SchedulerHost {
 public:
  void stopProcess(Screen screen) override { stopped.push_back(screen); }
  void sendScheduleStopForUser(Screen screen, const std::string& account) override {
    sent.emplace_back(screen, account);
  }
  bool monitorRuns() const override { return monitor; }
  void launchMonitor() override { ++launched; }
  std::vector<Screen> stopped;
  std::vector<std::pair<Screen, std::string>> sent;
  bool monitor = false;
  int launched = 0;
};

TEST(RunningSchedulesStop, ThroughTheScreenOfTheJobsKind) {
  using Screen = SchedulerHost::Screen;
  const std::pair<std::uint32_t, Screen> cases[] = {
      {0, Screen::backup}, {1, Screen::localBackup}, {2, Screen::backup}, {3, Screen::restore}, {9, Screen::restore}};
  for (const auto& [type, screen] : cases) {
    StopRecorder host;
    host.monitor = type == 2;
    std::vector<std::pair<std::string, platform::PlistDict>> posted;
    RunningSchedules::stopScheduleOperation(
        runningItem("bob@example.com: alice", type), host,
        [&](const std::string& name, const platform::PlistDict& info) { posted.emplace_back(name, info); },
        "com.velmor.ScheduleProgress");
    EXPECT_EQ(host.stopped, std::vector<Screen>{screen}) << type;
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0], std::make_pair(screen, std::string("bob@example.com")));
    EXPECT_EQ(host.launched, type == 2 ? 0 : 1) << "the monitor starts unless it runs";
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, "com.velmor.ScheduleProgress");
    EXPECT_EQ(posted[0].second.at("State").stringValue(), "stop");
  }
}

class SchedulerPanelTest : public SchedulerTest {
 protected:
  SchedulerPanel::Outcome panel(const std::vector<Item>& items, const std::string& status = "",
                                bool screenRuns = false) {
    entries_ = entriesOf(items);
    SchedulerPanel::Inputs in;
    in.entries = &entries_;
    in.account = account_;
    in.status = status;
    in.backupScreenRunsScheduled = screenRuns;
    return SchedulerPanel::compute(in);
  }
  ScheduleArchive::Entries entries_;
};

TEST_F(SchedulerPanelTest, WhatThePanelShowsInOrderOfPrecedence) {
  Item next = item("bob@example.com: alice");
  next.setScheduleTime(localTime(2027, 3, 11, 20, 0));
  const Item otherRunning = runningItem("carol@example.com: alice", 0);
  Item mineRunning = runningItem("bob@example.com: alice", 0);
  mineRunning.setFrequency(Item::kImmediate);

  auto out = panel({otherRunning, next});
  EXPECT_EQ(out.heading, SchedulerPanel::kBackupInProgress);
  EXPECT_EQ(out.headingUser, "carol@example.com");
  EXPECT_EQ(out.nextText, SchedulerPanel::kShowProgress);
  EXPECT_EQ(out.headerButtons, true);

  out = panel({otherRunning}, "2");
  EXPECT_EQ(out.heading, SchedulerPanel::kPaused);

  out = panel({mineRunning}, "", true);
  EXPECT_EQ(out.heading, "") << "a screen showing its own progress of the run clears the panel";
  EXPECT_EQ(out.headerButtons, false);
  EXPECT_EQ(out.startImmediately, true) << "the running immediate job shows on the form";
  EXPECT_EQ(out.backupLocationEnabled, false);

  out = panel({next, item("carol@example.com: alice")});
  EXPECT_EQ(out.heading, SchedulerPanel::kNextEvent);
  EXPECT_EQ(out.nextText, next.displayTimeString());
  EXPECT_EQ(out.nextTime, next.scheduleTime());
  EXPECT_EQ(out.startImmediately, false);

  out = panel({item("carol@example.com: alice")});
  EXPECT_EQ(out.nextText, SchedulerPanel::kNoEvent);
  EXPECT_TRUE(out.enableStartTimePicker);

  out = panel({next}, "0");
  EXPECT_EQ(out.nextText, SchedulerPanel::kDisabled) << "even with an event due";

  account_.userName.clear();
  EXPECT_FALSE(panel({next}).acted);
}

TEST_F(SchedulerPanelTest, BackupLocationFollowsThePlan) {
  account_.planType = "Unlimited";
  Item immediate = item("bob@example.com: alice");
  immediate.setFrequency(Item::kImmediate);
  EXPECT_EQ(panel({immediate}).backupLocationEnabled, false);
  EXPECT_EQ(panel({item("bob@example.com: alice")}).backupLocationEnabled, false);
  account_.isStorageService = false;
  account_.loggedUserName = "bob@example.com";
  EXPECT_EQ(panel({item("bob@example.com: alice")}).backupLocationEnabled, true);
  account_.planType = "Personal";
  EXPECT_EQ(panel({immediate}).backupLocationEnabled, true);
}

}  // namespace
}  // namespace velmor::app::schedtest
