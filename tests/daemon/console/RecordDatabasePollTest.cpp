/*
 * Drives the controller's polling against pending-update files in the fixture's temporary folder.
 * Requests put accounts on the list; a tick takes the first one, runs its steps on another thread,
 * and the finished run takes the account off the list. Each tick also starts a local merge, which
 * the tests count through the profile lookup they install. As this work leaves the test's thread,
 * each test waits for runs, merges or deletes before it reads results. Further tests cover two
 * processes sharing the list, the start-up timers under a manual clock, and the limit on delete
 * requests.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <set>
#include <thread>

#include "daemon/console/BackupSetOpCodeEntry.h"
#include "platform/Clock.h"
#include "platform/DispatchSemaphore.h"
#include "platform/RunLoop.h"
#include "tests/daemon/console/RecordDatabaseFixture.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;
using velmor::daemon::BackupSetOpCodeEntry;
using velmor::daemon::LocalDestinationRecords;
using velmor::daemon::RecordDatabaseController;

// controller_ is declared last and so destroyed first, while the steps and the counter that its
// callbacks use still exist.
class RecordDatabasePollTest : public RecordDatabaseTest {
 protected:
  RecordDatabasePollTest() {
    controller_.setRunSteps(steps_);
    // Counts the local merges the ticks start: each asks for the console user's profile.
    host_.consoleUser = "console";
    controller_.setLocalDestinations(std::make_unique<LocalDestinationRecords>(
        host_, [](std::string_view) { return false; },
        [this](std::string_view) -> std::optional<platform::ProfileFiles::Profile> {
          ++localMerges_;
          return std::nullopt;
        }));
  }
  // Picks one kind of call to stand for a run, so the result shows which accounts ran and in what
  // order, whatever other steps each of them had.
  std::vector<std::string> machineDetailsCalls() {
    std::vector<std::string> out;
    for (const auto& call : steps_->calls())
      if (call.starts_with("machineDetails ")) out.push_back(call);
    return out;
  }
  // One whole poll: when it returns the run has ended, so the pending list and the recorded calls
  // can be read without a race.
  void tick() {
    controller_.poll();
    controller_.waitForRuns();
  }
  std::vector<std::string> users() {
    std::vector<std::string> out;
    for (const auto& u : BackupSetOpCodeEntry::users()) out.push_back(u);
    return out;
  }

  std::shared_ptr<RecordingSteps> steps_ = std::make_shared<RecordingSteps>();
  // Atomic because the profile lookup can count on another thread while the test reads.
  std::atomic<int> localMerges_{0};
  RecordDatabaseController controller_{host_};
};

TEST_F(RecordDatabasePollTest, ATickTakesTheFirstListedAccountAndItsRunTakesEveryOccurrenceOut) {
  // A tick handles one list position. Where "a" has no password, it is dropped and "b" stays for a
  // later tick, although "b" could have run at once. The three occurrences in {"a", "b", "a"}
  // shrink to {"b"} after a single run of "a".
  const struct {
    const char* name;
    std::optional<PlistDict> pendingFile;
    std::vector<std::string> withPassword;
    std::vector<std::string> ran;
    std::vector<std::string> left;
  } cases[] = {
      {"first account runs, all its places go", pendingUsers({"a", "b", "a"}), {"a", "b"}, {"a"}, {"b"}},
      {"no password drops the account without a run", pendingUsers({"a", "b"}), {"b"}, {}, {"b"}},
      {"an invalid name is dropped", pendingUsers({"../a", "b"}), {"b"}, {}, {"b"}},
      {"nothing pending", pendingUsers({}), {"a"}, {}, {}},
      {"no pending-update file", std::nullopt, {"a"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case left behind. The case without a pending-update file depends on it,
    // since an older file would otherwise still be there.
    fs::remove_all(state(""));
    steps_->clear();
    localMerges_ = 0;
    // Accounts not named here have no details file, and so no password.
    for (const auto& account : c.withPassword) writeDetails(account, {{"Account Type", true}});
    if (c.pendingFile) writePending(*c.pendingFile);
    tick();
    std::vector<std::string> ran;
    // "machineDetails " is 15 characters long, so the cut leaves the bare account: "machineDetails
    // a" gives "a".
    for (const auto& call : steps_->calls())
      if (call.starts_with("machineDetails ")) ran.push_back(call.substr(15));
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(users(), c.left);
    EXPECT_EQ(localMerges_.load(), 1);
    // The controller is shared by the cases, so the empty name expected in the second one also
    // shows that "a" from the first does not linger.
    EXPECT_EQ(controller_.ldbUserName(), c.ran.empty() ? "" : c.ran.front());
  }
}

TEST_F(RecordDatabasePollTest, NotifyingForAListedAccountChangesNothingAndRemovalKeepsItsEntry) {
  host_.velmorUser = "ann";
  controller_.notifyDaemonWithOpCode("bckp", {"/home/ann/Documents"});
  // With no paths, bob is put on the list but gets no dictionary of his own, as the expected file
  // shows. The form without an account, used just above, files the request under the host's user
  // name.
  controller_.notifyDaemonWithOpCode("quta", std::vector<std::string>{}, "bob", "bob");
  const PlistDict expected{{"Users", PlistArray{"ann", "bob"}},
                           {"ann", PlistDict{{"OpCode", "bckp"}, {"backupset", PlistArray{"/home/ann/Documents"}}}}};
  EXPECT_EQ(pending(), expected);
  const std::string before = testsupport::TempDir::read(state("BG.plist"));
  controller_.notifyDaemonWithOpCode("dscn", {"/elsewhere"});
  controller_.notifyDaemonWithOpCode("bckp", std::vector<std::string>{"/x"}, "bob", "bob");
  // Compares the file's raw text, so both the first operation code and the first paths must have
  // stayed: for a listed account the earlier request wins.
  EXPECT_EQ(testsupport::TempDir::read(state("BG.plist")), before);

  controller_.removeUser("ann");
  EXPECT_EQ(pending()["Users"], PlistValue(PlistArray{"bob"}));
  // Removal touches the list alone. The dictionary stays behind, so it can still be read after the
  // account has left the list.
  EXPECT_EQ(BackupSetOpCodeEntry::entryForAccount("ann"),
            (PlistDict{{"OpCode", "bckp"}, {"backupset", PlistArray{"/home/ann/Documents"}}}));
}

TEST_F(RecordDatabasePollTest, ATickDuringARunOnlyStartsTheLocalMerge) {
  writeDetails("a", {{"Account Type", true}});
  writeDetails("b", {{"Account Type", true}});
  writePending(pendingUsers({"a", "b"}));
  // Must be set before the poll, or the run could pass this step before the hold is in place.
  steps_->holdOn = "machineDetails";
  controller_.poll();
  steps_->waitUntilHeld();
  EXPECT_TRUE(controller_.isLDBOperationInProgress());
  EXPECT_EQ(details("a").at("isLDBOperationInProgress"), PlistValue(true));
  // Each tick's local merge is waited for separately, so the count of 2 is settled when it is
  // checked.
  controller_.waitForLocalMerge();
  controller_.poll();
  controller_.waitForLocalMerge();
  EXPECT_EQ(localMerges_.load(), 2);
  EXPECT_EQ(machineDetailsCalls(), std::vector<std::string>{"machineDetails a"});
  // An account leaves the list at the end of its run, not when the run begins, so "a" is still
  // listed while its step is held.
  EXPECT_EQ(users(), (std::vector<std::string>{"a", "b"}));
  // Has to come before waitForRuns(), which would otherwise wait for a step that never goes on.
  steps_->release();
  controller_.waitForRuns();
  EXPECT_EQ(users(), std::vector<std::string>{"b"});
  EXPECT_FALSE(controller_.isLDBOperationInProgress());
}

TEST_F(RecordDatabasePollTest, ARunThatThrowsLowersTheFlagAndTheNextTickTakesTheNextAccount) {
  writeDetails("a", {{"Account Type", true}});
  writeDetails("b", {{"Account Type", true}});
  writePending(pendingUsers({"a", "b"}));
  steps_->throwOn = "machineDetails";
  // The exception stays inside the run and does not reach the polling caller. "a" must also have
  // left the list, or the second tick would take it again and "b" would not be reached.
  tick();
  EXPECT_FALSE(controller_.isLDBOperationInProgress());
  EXPECT_EQ(details("a").at("isLDBOperationInProgress"), PlistValue(false));
  steps_->throwOn.clear();
  tick();
  // "a" appears although its step threw, because the call is recorded first. The calls were not
  // cleared between the ticks.
  EXPECT_EQ(machineDetailsCalls(), (std::vector<std::string>{"machineDetails a", "machineDetails b"}));
  EXPECT_TRUE(users().empty());
}

TEST_F(RecordDatabasePollTest, TheDaemonAndAnotherProcessAddingAndRemovingAtOnceLoseNothing) {
  constexpr int kEach = 20;
  // Each side adds 20 accounts and removes the even ones, so 10 odd ones are left per side and 20
  // in all. The prefixes keep the two sides' names apart.
  auto work = [this](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      const std::string account = prefix + std::to_string(i);
      BackupSetOpCodeEntry::addUser(account, "bckp", {"/" + account});
      if (i % 2 == 0) BackupSetOpCodeEntry::removeUser(account);
    }
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work("app");
    // Leaves without running destructors or the rest of the test program. An ordinary return would
    // have the child delete the temporary folder that the parent is still using.
    _exit(0);
  }
  work("daemon");
  int status = 0;
  // Waits for the child first, so its last writes are in the file before the list is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::set<std::string> expected;
  for (const char* prefix : {"app", "daemon"})
    for (int i = 1; i < kEach; i += 2) expected.insert(prefix + std::to_string(i));
  const auto left = users();
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected);
  // The set above hides repeats; comparing sizes catches an account that is listed twice.
  EXPECT_EQ(left.size(), expected.size());
  // Every account keeps its dictionary, removed or not.
  EXPECT_EQ(pending().size(), 1u + 2 * kEach);
}

}  // namespace
}  // namespace consoletest

namespace consoletest {
namespace {

// Runs a loop on a thread of its own for the timers.
class TimerLoop {
 public:
  // The thread is started in the body, when loop and started_ already exist. The constructor
  // returns only after the new thread is running.
  TimerLoop() {
    thread_ = std::thread([this] {
      started_.signal();
      loop.run();
    });
    started_.wait();
  }
  // The loop has to be stopped before the join, since the thread ends when run() returns.
  ~TimerLoop() {
    loop.stop();
    thread_.join();
  }
  // Posts a block and waits until the loop has run it, so that timer work due before it can be
  // checked. The ten-second bound turns a stuck loop into a failure instead of a hang.
  void drain() {
    platform::DispatchSemaphore done;
    loop.perform([&] { done.signal(); });
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
  }
  platform::RunLoop loop;

 private:
  platform::DispatchSemaphore started_;
  std::thread thread_;
};

TEST_F(RecordDatabasePollTest, StartUpSchedulesThePollAndTheCleanupAndRemovesUnfinishedFiles) {
  const std::string unfinished = dir_.write("state/users/ann/LDB/2026-01-01.dkt.progress", "x");
  const std::string finished = dir_.write("state/users/ann/LDB/2026-01-02.dkt", "x");
  const std::string outside = dir_.write("outside.progress", "keep");
  // A link and a folder with the unfinished ending are set out beside the real file. Only the
  // regular file may go; the link, its target and the folder must stay.
  fs::create_symlink(outside, state("users/ann/link.progress"));
  fs::create_directories(state("users/ann/folder.progress"));

  auto clock = std::make_shared<platform::ManualClock>();
  TimerLoop timers;
  // A controller of its own, because this one needs the manual clock. It is declared after timers,
  // so it is destroyed while the loop still exists.
  RecordDatabaseController controller(host_, clock);
  int localMerges = 0;
  controller.setLocalDestinations(std::make_unique<LocalDestinationRecords>(
      host_, [](std::string_view) { return false; },
      [&](std::string_view) -> std::optional<platform::ProfileFiles::Profile> {
        ++localMerges;
        return std::nullopt;
      }));
  int cleanups = 0;
  controller.setUnlimitedPlanCleanup([&] { ++cleanups; });
  ASSERT_FALSE(BackupSetOpCodeEntry::exists());
  controller.initLDB(timers.loop);

  // The request file is made for the users' programs, which create nothing in the daemon's folders.
  EXPECT_TRUE(BackupSetOpCodeEntry::exists());
  EXPECT_TRUE(BackupSetOpCodeEntry::users().empty());
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_TRUE(fs::exists(finished));
  EXPECT_TRUE(fs::is_symlink(state("users/ann/link.progress")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(state("users/ann/folder.progress")));

  // Stops one second short of the first poll: nothing at 29 seconds, one local merge at 30.
  clock->advance(std::chrono::seconds(29));
  timers.drain();
  controller.waitForLocalMerge();
  EXPECT_EQ(localMerges, 0);
  clock->advance(std::chrono::seconds(1));
  timers.drain();
  controller.waitForLocalMerge();
  EXPECT_EQ(localMerges, 1);
  // 30 seconds have already passed, so this brings the clock to exactly 48 hours, when the cleanup
  // is due.
  clock->advance(std::chrono::hours(48) - std::chrono::seconds(30));
  timers.drain();
  controller.waitForLocalMerge();
  EXPECT_EQ(cleanups, 1);
  controller.uninitializeLDB();
}

}  // namespace
}  // namespace consoletest

namespace consoletest {
namespace {

TEST_F(RecordDatabasePollTest, DeleteRequestsWaitTheirTurnOffTheLinkAndAFloodIsCut) {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int served = 0;
  // The lookup refers to locals of this test, while controller_ outlives them. Every request must
  // therefore have been waited for before the test returns.
  controller_.setLocalDestinations(std::make_unique<LocalDestinationRecords>(
      host_, [](std::string_view) { return false; },
      [&](std::string_view) -> std::optional<platform::ProfileFiles::Profile> {
        std::unique_lock lock(mutex);
        ++served;
        // Holds the first request until the test opens the gate, so the rest pile up behind it.
        changed.wait(lock, [&] { return open; });
        return std::nullopt;
      }));
  const nlohmann::json request{{"deleteArray", {"/a"}}, {"UserName", "acct"}, {"Profile", "ann"}, {"Location", "Local"}};
  // The caller is never held up, however long the first request takes.
  for (int i = 0; i < RecordDatabaseController::kMaxWaitingDeletes + 5; ++i) controller_.deleteRecordInLocalDB(request);
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  controller_.waitForDeletes();
  // The request being served counts towards the limit too: otherwise one more would have got
  // through. The five beyond it are dropped, not postponed.
  EXPECT_EQ(served, RecordDatabaseController::kMaxWaitingDeletes);
  // Once they have run, requests are taken again.
  controller_.deleteRecordInLocalDB(request);
  controller_.waitForDeletes();
  EXPECT_EQ(served, RecordDatabaseController::kMaxWaitingDeletes + 1);
}

}  // namespace
}  // namespace consoletest
