// The continuous-protection controller's life: what a (re)start sets up for each kind of account and
// setting, what the settings message, backup-set and exclusion changes and a stop do to the watch and the
// timer, and a change seen by the watch becoming one start request at the period's tick. Time runs on a
// manual clock; the watch reads a synthetic event source.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "daemon/managers/VelmorOperationFileExcludeController.h"
#include "daemon/scheduler/CDPController.h"
#include "daemon/scheduler/VelmorZTSCDPBackupController.h"
#include "platform/Clock.h"
#include "tests/support/SyntheticEventSource.h"
#include "tests/support/TempDir.h"

using namespace velmor;
using namespace velmor::daemon;
using namespace std::chrono_literals;

namespace {

// The account's files and the daemon's answers, as the test sets them.
struct LifecycleHost : CDPBackupHost {
  int typeOfUser(const std::string&) override { return accountType; }
  CDPAccountFiles::BackupSetFile readBackupSet(const std::string&, const std::string&) override {
    // The controller reads these values from its own queue while a test may be changing them,
    // hence the lock.
    std::lock_guard guard(mutex);
    // The list and its lmd are returned under one lock, so a reader cannot get a new list with an
    // old lmd.
    return {set, lmd};
  }
  CDPAccountFiles::Settings readSettings(const std::string&) override {
    std::lock_guard guard(mutex);
    return settings;
  }
  std::string spillPath(const std::string&) override { return spill; }
  bool shouldExcludeHiddenFiles(const std::string&, const std::string&) override { return false; }
  std::vector<std::string> utilityProcessNames() override { return {}; }
  std::unique_ptr<VelmorOperationFileExcludeController> loadExcludeRules(const std::string&,
                                                                         const std::string&) override {
    // Counted so that a test can tell whether the rules were read again.
    ++ruleLoads;
    return nullptr;
  }
  FSWatcher::SourceFactory eventSource() override {
    // Each watch gets a source of its own. The controller's side owns it, and the raw pointer kept
    // here is good only while that watch lives, so a test should use the latest one and not hold
    // on to it across a restart.
    return [this] {
      auto source = std::make_unique<testsupport::SyntheticEventSource>();
      std::lock_guard guard(mutex);
      sources.push_back(source.get());
      return source;
    };
  }
  std::shared_ptr<platform::Clock> clock() override { return manual; }
  std::string volumesRoot() override { return "/media"; }
  std::vector<VelmorScheduleItem> scheduleItems() override { return {}; }
  bool startCDPBackupOperationWithDetails(const CoreOperationRequest& request) override {
    std::lock_guard guard(mutex);
    // Keeps the whole request as JSON, so a test can compare every field at once. Returning true
    // reports the start as accepted.
    starts.push_back(request.json());
    return true;
  }

  // Gives null until a watch has asked for its source, which happens on the watch's thread, so
  // callers have to poll.
  testsupport::SyntheticEventSource* latestSource() {
    std::lock_guard guard(mutex);
    return sources.empty() ? nullptr : sources.back();
  }

  std::mutex mutex;
  int accountType = 0;
  std::vector<std::string> set;
  std::string lmd = "1";
  // Protection is on with frequency 1 by default, which gives the 30 s period that the tests below
  // count on.
  CDPAccountFiles::Settings settings{1, 1};
  std::string spill;
  int ruleLoads = 0;
  std::vector<testsupport::SyntheticEventSource*> sources;
  std::vector<nlohmann::json> starts;
  std::shared_ptr<platform::ManualClock> manual = std::make_shared<platform::ManualClock>();
};

// The controller keeps using the host, so it is declared after it and destroyed before it. Nothing
// is served until initialize names an account, which leaves a test free to change the host's
// answers first.
struct LifecycleRig {
  LifecycleRig() {
    std::filesystem::create_directories(dir.file("home/Docs"));
    host.set = {dir.file("home/Docs")};
    host.spill = dir.file("state/CDPTemp.plist");
  }
  // Lets the controller's queue run what was posted, moves time on and lets it run what that made due.
  void advance(std::chrono::seconds by) {
    controller.waitUntilIdle();
    host.manual->advance(by);
    controller.waitUntilIdle();
  }
  void initialize(const std::string& user = "acct") {
    controller.initializeCDPControllerForUser(user, "user");
    controller.waitUntilIdle();
  }
  testsupport::TempDir dir;
  LifecycleHost host;
  VelmorZTSCDPBackupController controller{host};
};

}  // namespace

TEST(CDPProtectionLifecycleTest, AStartSetsUpTheWatchAndTimerTheAccountAndSettingsAskFor) {
  struct {
    const char* name;
    std::string user;
    int accountType;
    std::int64_t enabled, frequency;
    // The three outcomes are separate. A storage account with frequency 0 is watched and running
    // but has no timer; a dedup account with the same settings is watched but does not count as
    // running.
    bool watch, running;
    std::optional<std::chrono::seconds> period;
  } cases[] = {
      {"storage, on, 1", "acct", 0, 1, 1, true, true, 30s},
      {"storage, on, 10", "acct", 0, 1, 10, true, true, 600s},
      {"storage, off", "acct", 0, 0, 1, false, false, std::nullopt},
      {"storage, on, no period", "acct", 0, 1, 0, true, true, std::nullopt},
      {"dedup, off: the enumeration still follows", "acct", 2, 0, 1, true, false, std::nullopt},
      {"dedup, on, 60", "acct", 2, 1, 60, true, true, 3600s},
      {"dedup, on, no period", "acct", 2, 1, 0, true, false, std::nullopt},
      {"rsync account", "acct", 3, 1, 1, false, false, std::nullopt},
      {"a name that is no plain name", "../acct", 0, 1, 1, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new rig for each row, so no watch or timer is left from the row before.
    LifecycleRig rig;
    rig.host.accountType = c.accountType;
    rig.host.settings = {c.enabled, c.frequency};
    rig.initialize(c.user);
    EXPECT_EQ(rig.controller.cdpController() != nullptr, c.watch) << c.name;
    EXPECT_EQ(rig.controller.isCDPRunning(), c.running) << c.name;
    EXPECT_EQ(rig.controller.timerPeriod(), c.period) << c.name;
    if (c.watch) {
      EXPECT_EQ(rig.controller.cdpController()->folderWatchList(), rig.host.set) << c.name;
    }
    // An account that is refused, by its type or by its name, leaves no user name behind in the
    // controller.
    if (c.accountType == 3 || c.user != "acct") {
      EXPECT_EQ(rig.controller.userName(), "") << c.name;
    }
  }
}

TEST(CDPProtectionLifecycleTest, AChangeSeenByTheWatchIsBackedUpAtTheTick) {
  LifecycleRig rig;
  const std::string file = rig.dir.write("home/Docs/report.txt", "draft");
  rig.initialize();
  rig.advance(2s);  // the watch starts reading, on a thread of its own
  testsupport::SyntheticEventSource* source = nullptr;
  // The manual clock makes the watch due, but its thread starts in real time. The loop polls for
  // up to 400 * 5 ms = 2 s.
  for (int i = 0; i < 400 && !(source = rig.host.latestSource()); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(source, nullptr);
  source->push({{4, 0, file, {}, false}});
  source->waitUntilDrained();
  // A drained source means that the event was taken, not that its record has reached the change
  // set, so this needs a poll of its own.
  for (int i = 0; i < 400 && rig.controller.changeSet().count() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(rig.controller.changeSet().count(), 1u);

  rig.advance(3s);  // the timer starts 5 s after the start; the first tick is one period later
  // With the 2 s above, the clock stood at 5 s when the timer began, so the first tick falls at 5
  // + 30 = 35 s. This step reaches 34 s, and the next one meets the tick.
  rig.advance(29s);
  EXPECT_TRUE(rig.host.starts.empty()) << "no tick before the period has passed";
  rig.advance(1s);
  ASSERT_EQ(rig.host.starts.size(), 1u);
  // The whole request is compared, so an extra field, such as an action type, would fail the test
  // as well as a wrong value.
  const nlohmann::json expected = {{"profileName", "user"},
                                   {"userName", "acct"},
                                   {"operationStartType", 2},
                                   {"serverType", 0},
                                   {"operationDetailedType", 0},
                                   {"operationType", 0},
                                   {"operationData", {{"ztsCDPBackupSet", {file}}}}};
  EXPECT_EQ(rig.host.starts[0], expected) << "a start, without an action type";
  EXPECT_TRUE(rig.controller.changeSet().empty());
  rig.advance(30s);
  EXPECT_EQ(rig.host.starts.size(), 1u) << "nothing changed since, nothing started";
}

TEST(CDPProtectionLifecycleTest, TheSettingsMessageAppliesOnlyToTheServedAccountAndProfile) {
  LifecycleRig rig;
  rig.initialize();
  const auto watch = rig.controller.cdpController();
  // The settings are switched off before the foreign messages are sent. If one of them were
  // applied by mistake, the watch would disappear and the checks would show it.
  rig.host.settings = {0, 1};
  for (const auto& other : {nlohmann::json{{"userName", "other"}, {"profileName", "user"}},
                            nlohmann::json{{"userName", "acct"}, {"profileName", "someone"}}}) {
    rig.controller.receivedCDPUpdateMessageWithDetails(other);
    rig.controller.waitUntilIdle();
    EXPECT_EQ(rig.controller.cdpController(), watch) << other.dump();
    EXPECT_TRUE(rig.controller.isCDPRunning());
  }

  const nlohmann::json mine = {{"userName", "acct"}, {"profileName", "user"}};
  rig.controller.receivedCDPUpdateMessageWithDetails(mine);
  rig.controller.waitUntilIdle();
  // Switching off takes effect as soon as the queue has run, with no step of the clock, whereas
  // switching on below needs one second.
  EXPECT_EQ(rig.controller.cdpController(), nullptr) << "switched off: no watch";
  EXPECT_FALSE(rig.controller.isCDPRunning());
  EXPECT_EQ(rig.controller.timerPeriod(), std::nullopt);

  rig.host.settings = {1, 10};
  rig.controller.receivedCDPUpdateMessageWithDetails(mine);
  rig.advance(1s);
  ASSERT_NE(rig.controller.cdpController(), nullptr) << "switched on again a second later";
  EXPECT_TRUE(rig.controller.isCDPRunning());
  EXPECT_EQ(rig.controller.timerPeriod(), 600s);
}

TEST(CDPProtectionLifecycleTest, ADedupAccountKeepsItsWatchWhenProtectionIsSwitchedOff) {
  LifecycleRig rig;
  // The type has to be set before initialize, which asks the host for it.
  rig.host.accountType = 2;
  rig.initialize();
  const auto watch = rig.controller.cdpController();
  ASSERT_NE(watch, nullptr);
  rig.host.settings = {0, 1};
  rig.controller.receivedCDPUpdateMessageWithDetails({{"userName", "acct"}, {"profileName", "user"}});
  rig.controller.waitUntilIdle();
  // The same object must still be there: a watch that was stopped and made anew would miss changes
  // in between. Only the timer and the running state go.
  EXPECT_EQ(rig.controller.cdpController(), watch);
  EXPECT_FALSE(watch->isCDPStopped());
  EXPECT_FALSE(rig.controller.isCDPRunning());
  EXPECT_EQ(rig.controller.timerPeriod(), std::nullopt);
}

TEST(CDPProtectionLifecycleTest, SetAndExclusionChangesRestartTheWatchAndAStopEndsIt) {
  LifecycleRig rig;
  rig.initialize();
  const auto first = rig.controller.cdpController();
  rig.controller.changeBackupSetArray();
  rig.advance(1s);
  // A message about the set is not enough for a restart; the list read from the host must differ
  // from the one in use.
  EXPECT_EQ(rig.controller.cdpController(), first) << "an unchanged set keeps the watch";

  std::filesystem::create_directories(rig.dir.file("home/Music"));
  {
    // Only the list grows here and lmd keeps its value, so the restart has to follow from the
    // changed paths alone.
    std::lock_guard guard(rig.host.mutex);
    rig.host.set.push_back(rig.dir.file("home/Music"));
  }
  rig.controller.changeBackupSetArray();
  rig.controller.waitUntilIdle();
  // The old watch stops at once, while its successor is made a second later.
  EXPECT_TRUE(first->isCDPStopped());
  rig.advance(1s);
  const auto second = rig.controller.cdpController();
  ASSERT_NE(second, nullptr);
  // The test still holds first, so its address cannot be used again and the comparison of pointers
  // is reliable.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->folderWatchList(), rig.host.set);
  EXPECT_EQ(rig.controller.backupSetArray(), rig.host.set);
  EXPECT_TRUE(rig.controller.isCDPRunning());

  const int loads = rig.host.ruleLoads;
  rig.controller.excludeChanged();
  rig.advance(1s);
  // One change of the exclusions costs exactly one more reading of the rules, made as part of the
  // restart.
  EXPECT_EQ(rig.host.ruleLoads, loads + 1) << "the rules are read again";
  EXPECT_NE(rig.controller.cdpController(), second);

  rig.controller.stopCDPController();
  rig.controller.waitUntilIdle();
  EXPECT_EQ(rig.controller.cdpController(), nullptr);
  EXPECT_FALSE(rig.controller.isCDPRunning());
  EXPECT_EQ(rig.controller.timerPeriod(), std::nullopt);
}

TEST(CDPProtectionLifecycleTest, AStopBeforeADelayedRestartKeepsProtectionStopped) {
  LifecycleRig rig;
  rig.initialize();
  rig.controller.excludeChanged();
  // Posted right behind the exclusion change, with no step of the clock between them. The restart
  // is still waiting for its second when the stop runs, and the stop must cancel it.
  rig.controller.stopCDPController();
  rig.advance(1s);
  EXPECT_EQ(rig.controller.cdpController(), nullptr);
  EXPECT_FALSE(rig.controller.isCDPRunning());
}

TEST(CDPProtectionLifecycleTest, TheTickOfAStorageAccountFollowsAChangedBackupSetFile) {
  LifecycleRig rig;
  rig.initialize();
  // Brings the clock to the point where the timer begins, so the first tick is due 30 s from here.
  rig.advance(5s);
  const auto first = rig.controller.cdpController();
  std::filesystem::create_directories(rig.dir.file("home/Music"));
  {
    std::lock_guard guard(rig.host.mutex);
    rig.host.set = {rig.dir.file("home/Music")};
    // The new lmd goes with the new list, as it would for a rewritten file. No message is sent:
    // the tick itself has to find the change.
    rig.host.lmd = "2";
  }
  rig.advance(30s);
  // The tick has stopped the old watch, and the new one needs another second, as after a message.
  rig.advance(1s);
  ASSERT_NE(rig.controller.cdpController(), nullptr);
  EXPECT_NE(rig.controller.cdpController(), first);
  EXPECT_EQ(rig.controller.backupSetArray(), rig.host.set);
}
