/*
 * Checks that the wait for a checksum pass looks, waits two seconds and looks again until the pass
 * is complete, a cancel is seen or the limit is reached. A recording clock notes each wait, so the
 * number of rounds can be compared exactly.
 */
#include "daemon/managers/DedupChecksumWait.h"

#include <gtest/gtest.h>

#include "tests/support/RecordingClock.h"

namespace velmor::daemon {
namespace checksum_wait_test {

using namespace std::chrono_literals;
using Result = DedupChecksumWait::Result;

TEST(DedupChecksumWaitTest, EndsOnCompletionOnACancelOrAtTheLimit) {
  struct Case {
    const char* what;
    int completeAfter;   // looks before the pass is complete (-1: never)
    int cancelAfter;     // looks before the cancel (-1: never)
    Result result;
    std::size_t rounds;  // 2 s waits taken
  };
  for (const Case c : {Case{"already complete", 0, -1, Result::complete, 0},
                       Case{"complete on the third look", 2, -1, Result::complete, 2},
                       Case{"cancelled while waiting", -1, 3, Result::cancelled, 3},
                       Case{"never completes", -1, -1, Result::timedOut, 5}}) {
    SCOPED_TRACE(c.what);
    auto clock = std::make_shared<testsupport::RecordingClock>();
    int completeLooks = 0;
    int cancelLooks = 0;
    DedupChecksumWait::Checks checks;
    // With completeAfter 2 the looks numbered 0 and 1 say no and look 2 says yes, which makes two
    // waits.
    checks.complete = [&] { return c.completeAfter >= 0 && completeLooks++ >= c.completeAfter; };
    checks.cancelled = [&] { return c.cancelAfter >= 0 && cancelLooks++ >= c.cancelAfter; };
    // The limit of 10 s allows five waits of 2 s.
    EXPECT_EQ(DedupChecksumWait(clock).waitForChecksum(checks, 10s), c.result);
    EXPECT_EQ(clock->waits(), std::vector<std::chrono::milliseconds>(c.rounds, 2s));
  }
}

}  // namespace checksum_wait_test
}  // namespace velmor::daemon
