// The session's events as the shell sees them: the console polled against the application's profile (a
// switch away and back gives one call each, whoever else comes and goes in between), the power-off notice
// handed to the main loop from the monitor's thread, and mounts found in the mount table.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <thread>

#include "app/shell/WorkspaceEvents.h"
#include "common/widgets/QtMainQueue.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/FakePowerMonitor.h"
#include "tests/support/TempDir.h"

namespace workspace_events_test {

using velmor::app::WorkspaceEvents;
using Log = std::vector<std::string>;

// Runs the Qt event loop on the calling thread until the condition holds or ten seconds pass, so
// work queued to the main loop can run while a test waits. Each pass handles events for at most
// about 10 ms before the condition is looked at again.
template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Asked once more, so a condition met during the last pass still counts even if the deadline ran
  // out with it.
  return condition();
}

// Builds one line in mountinfo format. The id doubles as mount id, device minor and device suffix,
// so different ids give different devices: mountLine(2, "/media/OLD") yields "2 1 8:2 / /media/OLD
// rw,relatime shared:1 - ext4 /dev/sd2 rw".
std::string mountLine(int id, const std::string& point) {
  return std::to_string(id) + " 1 8:" + std::to_string(id) + " / " + point +
         " rw,relatime shared:1 - ext4 /dev/sd" + std::to_string(id) + " rw\n";
}

class WorkspaceEventsTest : public ::testing::Test {
 protected:
  // The handlers capture the fixture and write to its log, so the returned object must not outlive
  // the test.
  std::unique_ptr<WorkspaceEvents> make() {
    WorkspaceEvents::Handlers handlers;
    handlers.sessionDidBecomeActive = [this] { log.push_back("active"); };
    handlers.sessionDidResignActive = [this] { log.push_back("resigned"); };
    handlers.willPowerOff = [this] {
      // The suffix records which queue the handler ran on, letting a test tell a call on the main
      // queue from one made directly on another thread.
      log.push_back(std::string("power-off") + (platform::DispatchQueue::main()->isCurrent() ? "@main" : ""));
    };
    handlers.volumeDidMount = [this](const std::string& point) { log.push_back("mounted " + point); };
    handlers.volumeDidUnmount = [this](const std::string& point) { log.push_back("unmounted " + point); };
    platform::VolumeMonitorOptions volumes;
    volumes.mountInfoPath = table;
    volumes.volumesRoot = "/media";
    // Yields no facts for any device, so the results don't depend on the machine's own disks.
    volumes.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    return std::make_unique<WorkspaceEvents>(
        "ann", WorkspaceEvents::Sources{console, power, std::make_shared<platform::VolumeMonitor>(volumes)},
        std::move(handlers), std::make_shared<platform::ManualClock>());
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  // Initialised from dir, so it has to stay declared after it.
  std::string table = dir.file("mountinfo");
  std::shared_ptr<testsupport::FakeConsoleUser> console = std::make_shared<testsupport::FakeConsoleUser>();
  std::shared_ptr<testsupport::FakePowerMonitor> power = std::make_shared<testsupport::FakePowerMonitor>();
  Log log;
};

TEST_F(WorkspaceEventsTest, TheConsoleLeavingAndComingBackToTheProfileGivesOneCallEach) {
  dir.write("mountinfo", mountLine(1, "/"));
  console->setUser("ann", 1000);
  auto events = make();
  events->start();
  EXPECT_TRUE(log.empty()) << "the application starts in its own session";

  struct Step {
    const char* at;
    std::function<void()> set;
    Log expected;
  };
  // The steps build on each other: the login window expects no call because the profile already
  // resigned when bob took the console.
  const std::vector<Step> steps = {
      {"another user", [&] { console->setUser("bob", 1001); }, {"resigned"}},
      {"then the login window", [&] { console->setLoginWindow(); }, {}},
      {"back", [&] { console->setUser("ann", 1000); }, {"active"}},
      {"unchanged", [] {}, {}},
      {"nobody", [&] { console->setNobody(); }, {"resigned"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    log.clear();
    step.set();
    events->poll();
    EXPECT_EQ(log, step.expected);
  }
  EXPECT_EQ(events->consoleUserName(), std::nullopt);
}

TEST_F(WorkspaceEventsTest, APowerOffFromTheMonitorsThreadIsHandledOnTheMainLoopWhileItWaits) {
  dir.write("mountinfo", mountLine(1, "/"));
  auto events = make();
  events->start();
  bool returned = false;
  std::thread monitor([&] {
    power->willPowerOff();
    returned = true;
  });
  // The loop has to turn here before the join; joining first would block the thread that must run
  // the handler.
  ASSERT_TRUE(spinUntil([&] { return returned; }));
  monitor.join();
  // Checked with no further spinning, so the handler must have finished by the time willPowerOff
  // returned.
  EXPECT_EQ(log, (Log{"power-off@main"}));

  // Gone: the notice reaches nothing.
  events.reset();
  power->willPowerOff();
  EXPECT_EQ(log, (Log{"power-off@main"}));
}

TEST_F(WorkspaceEventsTest, MountsAndUnmountsFoundInTheTableAreReported) {
  dir.write("mountinfo", mountLine(1, "/") + mountLine(2, "/media/OLD"));
  auto events = make();
  events->start();
  EXPECT_TRUE(log.empty()) << "volumes already mounted are not news";
  // Id 2 disappears and id 3 appears in a single rewrite, so one poll must report both, the
  // unmount first.
  dir.write("mountinfo", mountLine(1, "/") + mountLine(3, "/media/USB"));
  events->poll();
  EXPECT_EQ(log, (Log{"unmounted /media/OLD", "mounted /media/USB"}));
}

}  // namespace workspace_events_test
