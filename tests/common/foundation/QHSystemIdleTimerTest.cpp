/*
 * Drives the idle timer with a manual clock and a settable idle time, so minutes pass at once and
 * every check falls on a known second. The timer reads the idle time when the clock reaches a
 * check and tells its delegate about changes, which the delegate records in order. The clock and
 * the idle time are independent: a test that moves only the clock leaves the idle time where it
 * was.
 */
#include "common/foundation/QHSystemIdleTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/FakeIdleTime.h"

namespace {

using namespace std::chrono;
using velmor::QHSystemIdleTimer;

// Notes each call as a word, so a test can compare the order and number of calls. The flag answers
// whether the timer should report continued idling.
class RecordingDelegate : public velmor::QHSystemIdleTimerDelegate {
 public:
  explicit RecordingDelegate(bool wantsContinuing = false) : wantsContinuing_(wantsContinuing) {}
  void timerBeginsIdling(QHSystemIdleTimer&) override { events.push_back("begins"); }
  void timerContinuesIdling(QHSystemIdleTimer&) override { events.push_back("continues"); }
  bool wantsTimerContinuesIdling() const override { return wantsContinuing_; }
  void timerFinishedIdling(QHSystemIdleTimer&) override { events.push_back("finished"); }
  std::vector<std::string> events;

 private:
  bool wantsContinuing_;
};

class QHSystemIdleTimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<QHSystemIdleTimer> start(std::shared_ptr<RecordingDelegate> delegate) {
    // The threshold is 60 seconds. The last argument runs each block on the spot, so delegate
    // calls have been made by the time advance() returns.
    auto timer = QHSystemIdleTimer::initSystemIdleTimerWithTimeInterval(
        60, idle_, clock_, [](std::function<void()> block) { block(); });
    timer->setDelegate(delegate);
    return timer;
  }
  // Moves time on while the idle time grows with it (nobody touches anything).
  void stayIdle(seconds span) {
    // The idle time is raised before the clock moves, so a check due in that second sees the new
    // value. The other way round, a check at 60 s would read 59 and miss the threshold.
    for (seconds s{0}; s < span; ++s) {
      idleSeconds_ += 1;
      idle_->set(seconds(idleSeconds_));
      clock_->advance(seconds(1));
    }
  }
  void touch() {
    idleSeconds_ = 0;
    idle_->set(seconds(0));
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<testsupport::FakeIdleTime> idle_ = std::make_shared<testsupport::FakeIdleTime>();
  long idleSeconds_ = 0;
};

TEST_F(QHSystemIdleTimerTest, ChecksAgainWhenIdlenessCouldFirstBeReached) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto timer = start(delegate);
  // Starting from -15, sixty steps bring the idle time to 45 at the first check. That is 15 short,
  // so the next check is due 15 s later: after 14 more seconds nothing has happened, and the last
  // one brings 60 and "begins".
  idleSeconds_ = 45 - 60;  // 45 s of idle time when the first check comes
  stayIdle(seconds(60));
  EXPECT_TRUE(delegate->events.empty());
  stayIdle(seconds(14));
  EXPECT_TRUE(delegate->events.empty());
  stayIdle(seconds(1));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"begins"}));
}

TEST_F(QHSystemIdleTimerTest, InputAfterIdlingEndsItWithinASecond) {
  auto delegate = std::make_shared<RecordingDelegate>(true);
  auto timer = start(delegate);
  stayIdle(seconds(60));
  ASSERT_EQ(delegate->events, (std::vector<std::string>{"begins"}));
  // The delegate asks for continuing calls, so a second full interval of idleness brings exactly
  // one.
  stayIdle(seconds(60));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"begins", "continues"}));
  touch();
  clock_->advance(seconds(1));
  EXPECT_EQ(delegate->events.back(), "finished");
  const auto seen = delegate->events.size();
  // Only the clock moves here; the idle time stays at 0, so idling can't begin again either.
  clock_->advance(seconds(120));
  EXPECT_EQ(delegate->events.size(), seen) << "no continuing calls once busy";
}

TEST_F(QHSystemIdleTimerTest, IdleSecondsAreRealSecondsAndInvalidateStopsChecks) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto timer = start(delegate);
  // Just under 3 seconds has to read as 2: fractions are cut off, not rounded.
  idle_->set(nanoseconds(2'999'999'999));
  EXPECT_EQ(timer->systemIdleTime(), 2);
  idle_->set(seconds(100));
  EXPECT_EQ(timer->systemIdleTime(), 100);
  timer->invalidate();
  // The idle time of 100 s is past the threshold, so a check still alive would report "begins"
  // within these 120 s. The pending count of 0 shows that nothing stays scheduled on the clock.
  clock_->advance(seconds(120));
  EXPECT_TRUE(delegate->events.empty());
  EXPECT_EQ(clock_->pendingCount(), 0u);
}

}  // namespace
