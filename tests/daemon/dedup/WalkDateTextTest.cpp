#include "daemon/dedup/WalkDateText.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using velmor::daemon::WalkDateText;

// The same text as the C library's own formatting of the local time, for each time asked in turn: repeated
// and neighbouring seconds (the kept last second must never answer for another), the epoch, years below
// 1000 (padded to four digits) and the far future.
TEST(WalkDateTextTest, ReadsAsTheLocalTimeFormattedByTheCLibrary) {
  const std::time_t times[] = {1'704'103'200, 1'704'103'200, 1'704'103'201, 1'704'103'200, 0,
                               -30'610'224'000, -40'000'000'000, 253'402'300'800, 951'782'399, 951'782'400, 4'102'444'799, 1'000'000'000};
  for (const std::time_t t : times) {
    SCOPED_TRACE(t);
    std::tm local{};
    ASSERT_TRUE(::localtime_r(&t, &local));
    char expected[32];
    std::snprintf(expected, sizeof expected, "%02d-%02d-%04d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_EQ(WalkDateText::of(t), expected);
  }
}

}  // namespace
