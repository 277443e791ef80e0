// The scheduler panel of the signed-in main window: while it names a scheduled job in progress that none of
// the window's screens runs, its button asks the monitor, over the session bus, to show that job's progress;
// while a screen runs a scheduled job itself, the window shows it and the monitor is not asked.
#include <QPushButton>
#include <atomic>

#include "app/backup/BackupViewController.h"
#include "common/foundation/DKLocalizedString.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace vdmain_test {
namespace {

class SchedulerPanelInWindow : public VDMainControllerTest {};

TEST_F(SchedulerPanelInWindow, TheButtonOfAScheduledJobInProgressAsksTheMonitorForItsProgress) {
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  platform::DistributedNotificationCenter monitor(platform::DistributedNotificationCenter::Bus::session,
                                                  bus.address());
  std::atomic<int> asked{0}, marks{0};
  ASSERT_NE(monitor.observe(velmor::DKLocalizedString("ShowSchedulerProgress"),
                            [&](const platform::DistributedNotificationCenter::Notification&) { ++asked; }),
            0u);
  // A notice the test posts on the window's own connection arrives after everything the window posted before.
  ASSERT_NE(monitor.observe("SchedulerPanelTestMark",
                            [&](const platform::DistributedNotificationCenter::Notification&) { ++marks; }),
            0u);
  auto controller = signedIn();
  velmor::app::VDTabViewController* tabs = controller->tabViewController();
  ASSERT_NE(tabs, nullptr);
  ASSERT_TRUE(spinUntil([&] { return tabs->schedulerScreenButton()->isEnabled(); }));
  tabs->setSchedulerMiniHeadingString("Scheduled backup is in progress...", std::nullopt);

  tabs->schedulerScreenButton()->click();
  EXPECT_TRUE(spinUntil([&] { return asked.load() == 1; })) << testing::PrintToString(questions);
  EXPECT_EQ(tabs->getTabTableView()->currentRow(), velmor::app::VDTabViewController::kSchedulerRow);

  // The Backup tab runs the scheduled backup itself: the window shows it, the monitor is not asked again.
  controller->backupController()->setMInteractiveOperation(false);
  tabs->schedulerScreenButton()->click();
  ASSERT_TRUE(notices->post("SchedulerPanelTestMark"));
  ASSERT_TRUE(spinUntil([&] { return marks.load() == 1; }));
  EXPECT_EQ(asked.load(), 1);
}

}  // namespace
}  // namespace vdmain_test
