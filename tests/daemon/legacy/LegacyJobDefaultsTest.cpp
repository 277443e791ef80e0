// The older job's reset before it starts: the throttle controls the preference file gives the account, the
// throttle's file write, and the one 3-second refresh a job holds however often it resets.
#include "daemon/legacy/LegacyJobDefaults.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/Clock.h"
#include "tests/support/RecordingLegacyHost.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using platform::PlistValue;

TEST(LegacyJobDefaults, TheControlsComeFromTheAccountsEntryOrTheTopLevel) {
  // The idle value 70 and the plain value 20 differ, so a case shows which of the two keys was
  // read.
  const PlistDict own{{"EnableBandwidthThrottleKey", true},
                      {"BandwidthThrottleForIdleKey", std::int64_t{70}},
                      {"BandwidthThrottleKey", std::int64_t{20}}};
  struct Case {
    const char* what;
    PlistDict file;
    std::string account;
    bool enabled;
    long value;
  } cases[] = {
      {"the account's entry, switched on: the idle value", {{"acct", own}, {"BandwidthThrottleKey", std::int64_t{5}}}, "acct", true, 70},
      {"no entry of the account: the top level", {{"other", own}, {"BandwidthThrottleKey", std::int64_t{40}}}, "acct", false, 40},
      {"switched off: the plain value", {{"EnableBandwidthThrottleKey", false}, {"BandwidthThrottleKey", std::int64_t{40}}, {"BandwidthThrottleForIdleKey", std::int64_t{90}}}, "acct", false, 40},
      {"no value: 0", {{"EnableBandwidthThrottleKey", true}}, "acct", true, 0},
      {"no account: the top level", {{"acct", own}, {"BandwidthThrottleKey", std::int64_t{10}}}, "", false, 10},
  };
  // In the first case the account's entry is switched on and yields 70, neither its plain 20 nor
  // the top level's 5. In the second, the entry belongs to another account, so the top level's 40
  // counts, and the missing switch reads as off.
  for (const Case& c : cases) {
    const LegacyThrottleControls controls = LegacyJobDefaults::controlsFor(c.file, c.account);
    EXPECT_EQ(controls.enabled, c.enabled) << c.what;
    EXPECT_EQ(controls.value, c.value) << c.what;
  }
}

class LegacyJobDefaultsRun : public ::testing::Test {
 protected:
  // The failure count starts at 4 so that a reset to 0 can be told from a count that was never
  // touched.
  void setAccount(const std::string& account) {
    path_.withState([&](LegacyJobState& s) {
      s.gVelmorUserName = account;
      s.mFailureCount = 4;
    });
  }
  LegacyJobDefaults::Throttle throttle() {
    // The first callback stands for the throttle's file write, the second for the periodic
    // refresh.
    return {[this] { ++writes_; }, [this] { ++refreshes_; }};
  }
  void advance(std::chrono::seconds by) {
    clock_->advance(by);
    // The empty block waits its turn on the serial queue, so timer work queued by the advance has
    // run before a test reads the counters.
    queue_->sync([] {});
  }

  testsupport::RecordingLegacyHost host_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  LegacyJobPath path_{host_, true, clock_};
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("defaults.test");
  // Atomic because the refresh is counted on the queue's thread while the test reads on its own.
  std::atomic<int> writes_{0}, refreshes_{0};
};

TEST_F(LegacyJobDefaultsRun, TwoResetsLeaveOneRefreshEveryThreeSecondsUntilTheJobEnds) {
  setAccount("acct");
  LegacyJobDefaults defaults(queue_, clock_);
  const PlistDict file{{"acct", PlistDict{{"EnableBandwidthThrottleKey", true}, {"BandwidthThrottleForIdleKey", std::int64_t{60}}}}};
  defaults.loadBackupDefaults(path_, throttle(), file);
  // On the job's time line the resets fall at 0 s and 2 s. The first timer would tick at 3 s, the
  // second ticks at 5 s and 8 s, which is what the steps of 1, 2 and 3 seconds below tell apart.
  advance(std::chrono::seconds(2));
  defaults.loadBackupDefaults(path_, throttle(), file);
  // The throttle file is written once per reset, at once and without waiting for the timer.
  EXPECT_EQ(writes_, 2);
  EXPECT_EQ(path_.state().mFailureCount, 0);
  EXPECT_TRUE(path_.state().throttleControls.enabled);
  EXPECT_EQ(path_.state().throttleControls.value, 60);

  // The first reset's timer is gone: only the second one ticks, 3 s after it.
  advance(std::chrono::seconds(1));
  EXPECT_EQ(refreshes_, 0);
  advance(std::chrono::seconds(2));
  EXPECT_EQ(refreshes_, 1);
  advance(std::chrono::seconds(3));
  EXPECT_EQ(refreshes_, 2);
  ASSERT_TRUE(defaults.refreshRunning());

  defaults.stopRefresh();
  EXPECT_FALSE(defaults.refreshRunning());
  // Nine seconds would hold three more ticks if the timer were still alive.
  advance(std::chrono::seconds(9));
  EXPECT_EQ(refreshes_, 2);
}

TEST_F(LegacyJobDefaultsRun, WithoutAnAccountOrAPreferenceFileTheThrottleFileIsLeftAlone) {
  setAccount("");
  // Seeded with values unlike the defaults, so the checks below prove that the load overwrote
  // them.
  path_.withState([](LegacyJobState& s) { s.throttleControls = {true, 80}; });
  LegacyJobDefaults defaults(queue_, clock_);
  defaults.loadBackupDefaults(path_, throttle(), std::optional<PlistDict>{});
  EXPECT_EQ(writes_, 0);
  // An unreadable file counts as empty.
  EXPECT_FALSE(path_.state().throttleControls.enabled);
  EXPECT_EQ(path_.state().throttleControls.value, 0);
  // A throttle that has nothing to do yet is no fault.
  defaults.loadBackupDefaults(path_, {}, std::optional<PlistDict>{});
  // One full refresh period passes after a load that was given empty callbacks.
  advance(std::chrono::seconds(3));
  EXPECT_EQ(refreshes_, 0);
}

}  // namespace
}  // namespace velmor::daemon
