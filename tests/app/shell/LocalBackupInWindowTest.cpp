// The Local backup tab of the signed-in main window, as the daemon's progress drives it over the link and as
// its buttons lead elsewhere: while a local backup runs, the settings tab's computer name and the Backup
// tab's location button are locked and the shell knows an operation is active; the end puts them back and,
// when files were already on the device, shows the refresh guide. Its Restore and Schedule buttons bring
// the Restore tab and the schedule editor, set for the local device (and, for an account not on a dedup
// server, without the network-drive type). The used space of a mounted destination is asked of the device
// and shown, and its spinner stops.
#include "app/backup/BackupViewController.h"
#include "app/backup/LocalBackupScreen.h"
#include "app/prefs/SettingsViewController.h"
#include "app/scheduler/SchedulerController.h"
#include "app/scheduler/SchedulerForm.h"
#include "app/shell/VDTabViewController.h"
#include "common/foundation/DKUtilityFiles.h"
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

// A local backup running at the sign-out is stopped by it; the next sign-in of the run finds the tab at
// rest, not waiting for an end that the stopped run no longer reports.
TEST_F(LocalBackupInWindow, TheSignInAfterASignOutDuringALocalBackupFindsTheTabAtRest) {
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::LocalBackupViewController* local = controller->localBackupController();
  ASSERT_NO_FATAL_FAILURE(localProgress({{"progressType", 0}}));
  ASSERT_TRUE(spinUntil([&] { return local->mBackupRunning(); })) << testing::PrintToString(traces);
  ASSERT_NO_FATAL_FAILURE(storeJobs({{0, 1}}));
  login->DisconnectAccount();

  const PlistDict details = controller->postLoginSetup().userDetails();
  const PlistDict account = controller->postLoginSetup().accountDetails();
  controller->postLoginSetup().setPvtKeyValidatedcalledOnce();
  controller->loginSuccessfulWithDetails(details, account);
  EXPECT_FALSE(local->mBackupRunning());
  EXPECT_TRUE(local->mInteractiveOperation());
  EXPECT_FALSE(local->screenState().progressAreaShown);
  EXPECT_TRUE(local->screenState().backupNowEnabled);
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

TEST_F(LocalBackupInWindow, TheUsedSpaceOfTheMountedDestinationIsAskedOfTheDeviceAndShown) {
  const std::string drive = dir.file("vol/Drive");
  std::filesystem::create_directories(drive);
  platform::VolumeMonitorOptions volumes;
  volumes.mountInfoPath = dir.write("volumes-mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                         "2 1 8:17 / " + drive + " rw - ext4 /dev/sdb1 rw\n");
  volumes.volumesRoot = dir.file("vol");
  volumes.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(volumes);
  extraKeys = {{"VolumesRoot", dir.file("vol")},
               {"DestinationDrivePath", dir.write("destination.txt", drive + "\n")},
               {"LocalDriveUsedSpace", dir.file("used-space.txt")}};
  auto controller = start();
  ASSERT_NE(listedTab(*controller), nullptr);
  velmor::app::LocalBackupViewController* local = controller->localBackupController();
  local->setMLocalVolume("Drive");
  local->updateLocalBackupUsedSapce();
  EXPECT_TRUE(spinUntil([&] { return !local->screenState().usedSpaceSpinning; })) << testing::PrintToString(traces);
  EXPECT_TRUE(local->screenState().usedSpaceText.starts_with("Space used: ")) << local->screenState().usedSpaceText;
  velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt);
}

}  // namespace
