/*
 * Points the idle source at a folder that does not exist and expects zero.
 */
#include "platform/IdleTime.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

TEST(IdleTime, MachineWithoutLogindIsNeverIdle) {
  testsupport::TempDir dir;
  EXPECT_EQ(platform::IdleTime::system(dir.file("no-seats"))->idleTime().count(), 0);
}

}  // namespace
