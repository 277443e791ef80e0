// The Local backup tab of the signed-in main window, as the daemon's progress drives it over the link and as
// its buttons lead elsewhere: while a local backup runs, the settings tab's computer name and the Backup
// tab's location button are locked and the shell knows an operation is active; the end puts them back and,
// when files were already on the device, shows the refresh guide. Its Restore and Schedule buttons bring
// the Restore tab and the schedule editor, set for the local device (and, for an account not on a dedup
// server, without the network-drive type).
#include "app/backup/BackupViewController.h"
#include "app/backup/LocalBackupScreen.h"
#include "app/prefs/SettingsViewController.h"
#include "app/scheduler/SchedulerController.h"
#include "app/scheduler/SchedulerForm.h"
#include "app/shell/VDTabViewController.h"
#include "common/foundation/ScheduleFormState.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

class LocalBackupInWindow : public RestoreTabInWindow {
 protected:
  void localProgress(const json& fields) {
    json message = {{"type", "operationProgress"}, {"operationType", 0}, {"operationDetailedType", 8},
                    {"operationStartType", 0}, {"userName", "ann@example.com"}, {"profileName", "ann"}};
    message.update(fields);
    ASSERT_TRUE(standIn.send(message));
  }
};

TEST_F(LocalBackupInWindow, ARunLocksTheComputerNameAndTheLocationAndItsEndUnlocksThemAndShowsTheGuide) {
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::SettingsViewController* settings = controller->settingsController();
  velmor::app::BackupViewController* online = controller->backupController();
  velmor::app::VDTabViewController* tabs = controller->tabViewController();
  ASSERT_TRUE(settings && online && tabs);
  ASSERT_TRUE(online->state().locationButtonEnabled);

  ASSERT_NO_FATAL_FAILURE(localProgress({{"progressType", 0}}));
  ASSERT_TRUE(spinUntil([&] { return controller->localBackupController()->mBackupRunning(); }))
      << testing::PrintToString(traces);
  EXPECT_FALSE(settings->mpcNameTextEnabled());
  EXPECT_FALSE(online->state().locationButtonEnabled);
  EXPECT_TRUE(controller->state().mBackupOrRestoreOperationIsActive);
  EXPECT_FALSE(tabs->displayRefreshGuide());

  ASSERT_NO_FATAL_FAILURE(localProgress(
      {{"progressType", 6},
       {"operationData",
        {{"completionStatus", 0},
         {"shouldShowDisplaySummary", "1"},
         {"statsData", {{"fileCountConsideredForEngine", "3"}, {"fileCountSyncForEngine", "2"},
                        {"fileCountSuccessForEngine", "1"}}}}}}));
  ASSERT_TRUE(spinUntil([&] { return !controller->localBackupController()->mBackupRunning(); }))
      << testing::PrintToString(traces);
  EXPECT_TRUE(settings->mpcNameTextEnabled());
  EXPECT_TRUE(online->state().locationButtonEnabled);
  EXPECT_FALSE(controller->state().mBackupOrRestoreOperationIsActive);
  EXPECT_TRUE(tabs->displayRefreshGuide());
}

TEST_F(LocalBackupInWindow, RestoreAndScheduleBringTheirTabsSetForTheLocalDevice) {
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  auto* local = controller->mainWindow()->findChild<velmor::app::LocalBackupScreen*>();
  velmor::app::SchedulerController* scheduler = controller->schedulerController();
  ASSERT_TRUE(local && scheduler);

  ASSERT_FALSE(scheduler->view()->isVisible());
  local->scheduleButton()->click();
  EXPECT_TRUE(spinUntil([&] { return scheduler->view()->isVisible(); }));
  EXPECT_EQ(scheduler->form().selectedTag(), velmor::ScheduleFormState::kLocal);
  // The account is not on a dedup server: the editor offers no network-drive type.
  EXPECT_TRUE(scheduler->form().typeItemHidden(velmor::ScheduleFormState::kNetworkDrive));

  QWidget* restore = &screenOf(*controller)->tab()->widget();
  ASSERT_FALSE(restore->isVisible());
  local->restoreButton()->click();
  EXPECT_TRUE(spinUntil([&] { return restore->isVisible(); }));
}

}  // namespace
