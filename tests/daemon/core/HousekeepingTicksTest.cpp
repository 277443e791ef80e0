// The housekeeping ticks: the uninstall request (which values and owners end the daemon, and what happens
// first), the restart that waits for running transfers, the account data applied one tick later, and steps
// that throw without ending anything.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include "daemon/core/DaemonTrace.h"
#include "daemon/core/HousekeepingTicks.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// Drives HousekeepingTicks without a daemon: a host double records the calls in order and gives
// answers the tests set. The fixture passes that host and the request path to ticks_, and collects
// the trace lines. Tests run either the whole tick, checkForUpdate, or its uninstall step alone,
// then look at the calls, the exit status and the request file. Changes to the host between ticks
// are seen by the next tick.
class TickRecordingHost : public HousekeepingTicks::Host {
 public:
  void handOverUpdate() override {
    calls.push_back("handOverUpdate");
    if (throwInHandOver) throw std::runtime_error("damaged request");
  }
  bool accountNamesMissing() override { return namesMissing; }
  bool hasStorageServiceDetails() override { return storageService; }
  bool storageService = false;
  std::optional<PlistDict> readLastLoginDetails() override { return details; }
  void setUserData(const std::optional<PlistDict>& given) override {
    calls.push_back("setUserData");
    applied = given;
  }
  void checkForEnumeration() override { calls.push_back("checkForEnumeration"); }
  void stopAllOperations() override {
    calls.push_back("stopAllOperations");
    // Stopped operations complete after a few polls.
    runningPollsLeft = std::min(runningPollsLeft, 3);
  }
  // From 3, three polls answer true and the fourth false. At 1000 or more nothing is counted down,
  // so code that waited without stopping the operations first would wait forever.
  bool isAnyBackupOrRestoreRunning() override {
    if (runningPollsLeft <= 0) return false;
    if (runningPollsLeft < 1000) --runningPollsLeft;
    return true;
  }
  void killPreviousDunmeerSchRsyncExcutables() override { calls.push_back("kill"); }
  void cleanupLogFiles() override { calls.push_back("cleanupLogFiles"); }
  // Unlike a real exit this returns to the caller, so the test can check the status and what was
  // called before it.
  void exitDaemon(int status) override {
    calls.push_back("exit");
    exitStatus = status;
  }

  bool throwInHandOver = false;
  bool namesMissing = false;
  std::optional<PlistDict> details;
  std::optional<PlistDict> applied;
  // 1000 and more: runs until stopped.
  int runningPollsLeft = 0;
  std::vector<std::string> calls;
  std::optional<int> exitStatus;
};

class HousekeepingTicksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is shared by the whole process and captures this fixture, so TearDown has to
    // replace it before the fixture is destroyed. The lock allows lines to be traced from another
    // thread.
    DaemonTrace::setSink([this](TraceKind, std::string_view line) {
      std::lock_guard lock(traceMutex_);
      traces_.emplace_back(line);
    });
  }
  void TearDown() override { DaemonTrace::setSink({}); }

  void writeRequest(const PlistValue& kill, unsigned mode = 0644) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path_, PlistValue(PlistDict{{"KILLDAEMON", kill}}), mode));
    // chmod is not subject to the umask, which at 022 could turn 0664 or 0646 into 0644 when a
    // file is created and so make the writable cases look acceptable.
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
  }
  // The whole line has to match, not just a part of it.
  bool traced(const std::string& line) {
    std::lock_guard lock(traceMutex_);
    return std::find(traces_.begin(), traces_.end(), line) != traces_.end();
  }

  testsupport::TempDir dir_;
  const std::string path_ = dir_.file("Uninstall.plist");
  TickRecordingHost host_;
  // Built from host_ and path_, so it must stay declared after both.
  HousekeepingTicks ticks_{host_, path_};
  std::mutex traceMutex_;
  std::vector<std::string> traces_;
};

TEST_F(HousekeepingTicksTest, OnlyATrueRequestOfTheDaemonsOwnUserEndsIt) {
  struct Case {
    const char* name;
    PlistValue kill;
    unsigned mode;
    bool otherOwner;
    bool ends;
  };
  // The value is not judged by being non-zero: 1 ends the daemon and 2 does not. A true value is
  // still refused when the owner or the write permissions are wrong.
  const Case cases[] = {
      {"true", PlistValue(true), 0644, false, true},
      {"YES", PlistValue("YES"), 0644, false, true},
      {"1", PlistValue(1), 0600, false, true},
      {"false", PlistValue(false), 0644, false, false},
      {"NO", PlistValue("NO"), 0644, false, false},
      {"2", PlistValue(2), 0644, false, false},
      {"a dictionary", PlistValue(PlistDict{{"x", true}}), 0644, false, false},
      {"owned by another user", PlistValue(true), 0644, true, false},
      {"group-writable", PlistValue(true), 0664, false, false},
      {"world-writable", PlistValue(true), 0646, false, false},
  };
  for (const auto& c : cases) {
    // All cases share one host, so the calls and status of the case before must be cleared;
    // otherwise a refused request would seem to have ended the daemon.
    host_.calls.clear();
    host_.exitStatus.reset();
    writeRequest(c.kill, c.mode);
    if (c.otherOwner) {
      // Needs root; without it the assertion stops the test at this case.
      ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0) << c.name;
    }
    ticks_.checkKillForUninstall();
    if (c.ends) {
      // The order matters: operations are stopped before leftovers are killed and logs cleaned,
      // and the exit comes last.
      EXPECT_EQ(host_.calls, (std::vector<std::string>{"stopAllOperations", "kill", "cleanupLogFiles", "exit"}))
          << c.name;
      EXPECT_EQ(host_.exitStatus, 0) << c.name;
      EXPECT_FALSE(testsupport::TempDir::exists(path_)) << c.name;
    } else {
      EXPECT_TRUE(host_.calls.empty()) << c.name;
      // A refused request stays on disk, while an obeyed one is removed.
      EXPECT_TRUE(testsupport::TempDir::exists(path_)) << c.name;
    }
  }
  EXPECT_TRUE(traced("cleanupLogFiles2"));
}

TEST_F(HousekeepingTicksTest, ARequestThatIsNoPlainFileIsIgnored) {
  const std::string elsewhere = dir_.file("planted.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(elsewhere, PlistValue(PlistDict{{"KILLDAEMON", true}})));
  // The link's target is a valid request in itself, so only the link can be the reason for the
  // refusal.
  ASSERT_EQ(::symlink(elsewhere.c_str(), path_.c_str()), 0);
  EXPECT_FALSE(HousekeepingTicks::uninstallRequested(path_));
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so a check that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(HousekeepingTicks::uninstallRequested(path_));
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_FALSE(HousekeepingTicks::uninstallRequested(path_));
  dir_.write("Uninstall.plist", "not a property list");
  EXPECT_FALSE(HousekeepingTicks::uninstallRequested(path_));
}

TEST_F(HousekeepingTicksTest, TheUninstallExitWaitsForStoppedOperations) {
  host_.runningPollsLeft = 1000;
  writeRequest(PlistValue(true));
  ticks_.checkKillForUninstall();
  // Stopping sets the count to 3, and only polling brings it to 0; an exit without waiting would
  // leave 3.
  EXPECT_EQ(host_.runningPollsLeft, 0);
  EXPECT_EQ(host_.calls.back(), "exit");
}

TEST_F(HousekeepingTicksTest, APendingRestartWaitsForRunningTransfers) {
  host_.runningPollsLeft = 1000;
  ticks_.checkForUpdate();
  EXPECT_FALSE(host_.exitStatus);  // nothing pending

  ticks_.setRestartPending();
  ticks_.checkForUpdate();
  // A second busy tick shows that the pending restart is kept, not dropped after one try.
  ticks_.checkForUpdate();
  EXPECT_FALSE(host_.exitStatus);
  EXPECT_TRUE(ticks_.restartPending());

  host_.runningPollsLeft = 0;
  ticks_.checkForUpdate();
  EXPECT_EQ(host_.exitStatus, 0);
  EXPECT_FALSE(ticks_.restartPending());
}

TEST_F(HousekeepingTicksTest, AccountDataIsAppliedOneTickLaterWhileNamesAreMissing) {
  host_.details = PlistDict{{"VelmorUsername", "acct"}};
  ticks_.checkForUpdate();
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "setUserData"), 0);  // names present

  host_.namesMissing = true;
  // The first tick with names missing only schedules the data; the next one applies it.
  ticks_.checkForUpdate();
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "setUserData"), 0);
  ticks_.checkForUpdate();
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "setUserData"), 1);
  EXPECT_EQ(host_.applied, host_.details);

  // Once the names are there, nothing more is scheduled.
  host_.namesMissing = false;
  ticks_.checkForUpdate();
  ticks_.checkForUpdate();
  // The tick that applied the data still found names missing and scheduled once more. The third
  // tick carries that out, making 2, and the fourth adds nothing.
  EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "setUserData"), 2);
}

TEST_F(HousekeepingTicksTest, AStepThatThrowsIsTracedAndTheTickGoesOn) {
  host_.throwInHandOver = true;
  // A valid request gives the uninstall step something visible to do after the hand-over has
  // thrown.
  writeRequest(PlistValue(true));
  ticks_.checkForUpdate();
  EXPECT_TRUE(traced("CheckForUpdate Exception rasied damaged request"));
  EXPECT_NE(std::find(host_.calls.begin(), host_.calls.end(), "checkForEnumeration"), host_.calls.end());
  // The later step still ran: the request was obeyed.
  EXPECT_EQ(host_.exitStatus, 0);
}

TEST_F(HousekeepingTicksTest, TheStorageServiceFlagFollowsTheDetailsFileAtEachTick) {
  EXPECT_FALSE(ticks_.mIsZTSUser());
  host_.storageService = true;
  ticks_.checkForUpdate();
  EXPECT_TRUE(ticks_.mIsZTSUser());
  // The flag is worked out anew at each tick, so it must also fall back to false once the details
  // are gone.
  host_.storageService = false;
  ticks_.checkForUpdate();
  EXPECT_FALSE(ticks_.mIsZTSUser());
}

}  // namespace
}  // namespace velmor::daemon
