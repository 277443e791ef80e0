// The controller's idle state as the idle watcher drives it: the marker file other programs read exists,
// empty, exactly while nobody is at the console.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "tests/support/FakeIdleTime.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/FakeRegistryEnvironment.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

TEST(VelmorDaemonControllerIdleTest, MarkerFileExistsExactlyWhileTheConsoleIsIdle) {
  testsupport::TempDir run;
  const std::string marker = run.file("SystemIdle");
  testsupport::TestResource resource(
      platform::PlistDict{{"SystemIdleStateFilePath", platform::PlistValue(marker)}});
  platform::RunLoop loop;
  UserDS registry(testsupport::fakeRegistryEnvironment());
  VelmorDaemonController controller(loop, registry);
  auto idle = std::make_shared<testsupport::FakeIdleTime>();
  auto clock = std::make_shared<platform::ManualClock>();
  controller.startIdleTimer(idle, clock);

  // Away for less than the minute: not idle yet.
  idle->set(30s);
  clock->advance(60s);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(controller.isSystemInIdleState());

  idle->set(60s);
  clock->advance(30s);
  ASSERT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(testsupport::TempDir::read(marker), "");
  EXPECT_TRUE(controller.isSystemInIdleState());

  // Still away: the marker stays.
  idle->set(61s);
  clock->advance(1s);
  EXPECT_TRUE(std::filesystem::exists(marker));

  // Back at the console.
  idle->set(0s);
  clock->advance(1s);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(controller.isSystemInIdleState());
}

}  // namespace
}  // namespace velmor::daemon
