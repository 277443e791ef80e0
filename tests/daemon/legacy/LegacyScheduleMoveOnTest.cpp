// The schedule's move after a scheduled older job, on the manual clock: it waits for a running continuous
// backup 3 seconds at a time, 21 times at most, then moves the archive's items, puts back an item a
// backup-set change cancelled (not for a storage-service account), and pushes the schedule 5 seconds later.
#include "daemon/legacy/LegacyScheduleMoveOn.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using Item = VelmorScheduleItem;
using D = ScheduleDates;
using namespace std::chrono_literals;

// Runs LegacyScheduleMoveOn against a real archive file in a temporary folder, with a host that
// records its calls and a clock that moves only when a test says so. The fixture stores one daily
// item still in progress; a test posts a job, steps the clock, and then reads the archive and the
// recorded pushes. The host can be called from the queue while the test thread reads it, so the
// flags are atomic and the pushes sit behind a mutex.
class MoveOnHost : public testsupport::RecordingLegacyHost {
 public:
  bool isOlderContinuousBackupRunning() override { return continuous.load(); }
  void clearBackupProgressStates() override { ++cleared; }
  void updatescheduler(const nlohmann::json& details) override {
    std::lock_guard lock(mutex);
    pushes.push_back(details);
  }
  std::vector<nlohmann::json> pushed() {
    std::lock_guard lock(mutex);
    return pushes;
  }

  std::atomic<bool> continuous{false};
  std::atomic<int> cleared{0};
  std::mutex mutex;
  std::vector<nlohmann::json> pushes;
};

Item movedItem(const std::string& profile, std::uint32_t frequency, std::uint32_t status,
                  std::chrono::system_clock::time_point time) {
  Item item;
  item.setUsername("acct: " + profile);
  item.setVelmorUserName("acct");
  item.setFrequency(frequency);
  item.setStatus(status);
  item.setScheduleTime(time);
  item.setProcessReferenceFile("/home/" + profile + "/ref");
  return item;
}

class LegacyScheduleMoveOnTest : public ::testing::Test {
 protected:
  // The item has to start in progress: moved() tests for kScheduled and would otherwise report a
  // move that never happened.
  LegacyScheduleMoveOnTest() {
    clock_->setSystemNow(D::localDate(2026, 2, 1, 10, 0, 0));
    ScheduleArchive::Entries entries{ScheduleArchive::Entry::of(
        movedItem("ran", Item::kDaily, Item::kInProgress, D::localDate(2026, 2, 1, 9, 0, 0)))};
    EXPECT_TRUE(ScheduleArchive::write(path_, entries));
    host_.setAccountType(3);
  }
  // The profile alice belongs to no item in the archive, yet the item of ran still moves; alice
  // turns up only in the pushed details.
  LegacyScheduleMoveOn::Job job() const {
    LegacyScheduleMoveOn::Job j;
    j.archivePath = path_;
    j.account = "acct";
    j.profile = "alice";
    return j;
  }
  std::vector<Item> items() const {
    return ScheduleArchive::items(ScheduleArchive::read(path_).value_or(ScheduleArchive::Entries{}));
  }
  // Looks at the first item alone, and an empty or unreadable archive counts as not moved, so an
  // item that got lost can't pass for one that moved on.
  bool moved() const {
    const auto all = items();
    return !all.empty() && all[0].status() == Item::kScheduled;
  }
  // The empty block on the serial queue returns only after the work queued before it, so the
  // checks that follow see what the time step set off.
  void advance(std::chrono::seconds by) {
    clock_->advance(by);
    queue_->sync([] {});
  }

  testsupport::TempDir dir_;
  std::string path_ = dir_.file("SchedulerSettings.plist");
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("move-on-test");
  MoveOnHost host_;
};

TEST_F(LegacyScheduleMoveOnTest, TheItemMovesAtOnceAndTheConsoleIsAskedFiveSecondsLater) {
  LegacyScheduleMoveOn moveOn(host_, queue_, clock_);
  moveOn.postScheduleSettings(job());
  EXPECT_TRUE(moved());
  EXPECT_EQ(host_.cleared.load(), 1);
  advance(4s);
  EXPECT_TRUE(host_.pushed().empty());
  advance(1s);
  ASSERT_EQ(host_.pushed().size(), 1u);
  EXPECT_EQ(host_.pushed()[0], (nlohmann::json{{"BackupType", "online"},
                                               {"Profile", "alice"},
                                               {"UserName", "acct"},
                                               {"ChannelType", "Scheduler"}}));
  advance(60s);
  EXPECT_EQ(host_.pushed().size(), 1u);
}

TEST_F(LegacyScheduleMoveOnTest, ARunningContinuousBackupIsWaitedForThreeSecondsAtATimeTwentyOneTimesAtMost) {
  {
    // It stops after the second look: the move comes with the third, 6 seconds on.
    host_.continuous = true;
    LegacyScheduleMoveOn moveOn(host_, queue_, clock_);
    moveOn.postScheduleSettings(job());
    advance(3s);
    EXPECT_FALSE(moved());
    // The looks fall at 0, 3 and 6 seconds. The flag drops just after the one at 3, so at 5
    // seconds nothing has moved yet and the look at 6 finds the way free.
    host_.continuous = false;
    advance(2s);
    EXPECT_FALSE(moved());
    advance(1s);
    EXPECT_TRUE(moved());
    advance(5s);
    EXPECT_EQ(host_.pushed().size(), 1u);
  }
  {
    // It never stops: after 21 looks (63 seconds) the schedule moves on regardless.
    ScheduleArchive::Entries entries{ScheduleArchive::Entry::of(
        movedItem("ran", Item::kDaily, Item::kInProgress, D::localDate(2026, 2, 1, 9, 0, 0)))};
    // The first half left the item scheduled, which moved() would report at once, so the archive
    // starts again with an item in progress.
    ASSERT_TRUE(ScheduleArchive::write(path_, entries));
    host_.continuous = true;
    LegacyScheduleMoveOn moveOn(host_, queue_, clock_);
    moveOn.postScheduleSettings(job());
    // Twenty steps reach 60 seconds, still inside the wait; the next one reaches 63 and ends it.
    for (int n = 0; n < 20; ++n) advance(3s);
    EXPECT_FALSE(moved());
    advance(3s);
    EXPECT_TRUE(moved());
    advance(5s);
    // The host is shared by both halves: one push from the first and one from this.
    EXPECT_EQ(host_.pushed().size(), 2u);
  }
}

TEST_F(LegacyScheduleMoveOnTest, AnItemABackupSetChangeCancelledGoesBackOnceExceptForAStorageServiceAccount) {
  const Item cancelled = movedItem("again", Item::kImmediate, Item::kScheduled, D::localDate(2026, 2, 1, 9, 30, 0));
  const auto names = [&] {
    std::vector<std::string> all;
    for (const Item& i : items()) all.push_back(i.username());
    return all;
  };
  LegacyScheduleMoveOn moveOn(host_, queue_, clock_);
  // A storage-service account: the item stays waiting for a later move.
  host_.setAccountType(0);
  moveOn.backupSetChangeCancelled(cancelled);
  moveOn.postScheduleSettings(job());
  EXPECT_EQ(names(), (std::vector<std::string>{"acct: ran"}));
  // Another account type: it goes back, after the items already there, and only once.
  host_.setAccountType(2);
  moveOn.postScheduleSettings(job());
  EXPECT_EQ(names(), (std::vector<std::string>{"acct: ran", "acct: again"}));
  moveOn.postScheduleSettings(job());
  EXPECT_EQ(names(), (std::vector<std::string>{"acct: ran", "acct: again"}));
}

TEST_F(LegacyScheduleMoveOnTest, AfterStopNothingMovesOrIsPushed) {
  host_.continuous = true;
  LegacyScheduleMoveOn moveOn(host_, queue_, clock_);
  moveOn.postScheduleSettings(job());
  moveOn.stop();
  // With the flag down, a look still pending would move the item; 120 seconds is well past the 63
  // the wait can last.
  host_.continuous = false;
  advance(120s);
  EXPECT_FALSE(moved());
  EXPECT_TRUE(host_.pushed().empty());
  // No backup is running now, so before stop() this call would have moved the item at once.
  moveOn.postScheduleSettings(job());
  EXPECT_FALSE(moved());
}

}  // namespace
}  // namespace velmor::daemon
