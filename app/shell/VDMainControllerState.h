// The session state that every screen of the application reads and writes through the main controller:
// who started the application, and the flags of the running sign-in and operations. Plain values, set at
// start-up to the values below; all read and written on the GUI thread.
#pragma once

#include <string>

namespace velmor::app {

struct VDMainControllerState {
  // The console user when the application started; carried in the screens' daemon requests. Never updated.
  std::string LoggedInprofileName;
  // The console user at the last switch away from this login.
  std::string profileNameBeforeLockingScreen;
  bool isJobInProgress = false;
  // Set by the restore, local backup and dedup trash screens around their operations.
  bool mBackupOrRestoreOperationIsActive = false;
  // A device database is being re-indexed.
  bool mIsReIndexInProgress = false;
  // The local destination was removed while an operation ran: words the local backup's cancellation.
  bool mIsDiskEjectedWhileBackupIsInprogress = false;
  // The account is the parent of sub-accounts.
  bool isSuperAccount = false;
  // This sign-in's private-key check has been made.
  bool isPvtKeyValidatedcalledOnce = false;
  // Cleared by the post-login set-up.
  bool isFirstLogin = true;
  bool isEncyptionVerificationFailed = false;
  bool isPerformSyncLogingCalledOnce = false;
  bool isNetworkDriveDataSeprated = false;
  // A dedup account without an online backup set at the start of this sign-in.
  bool isDedupUserLoginFirstTime = false;
  bool shouldDisplayQuotaMessageOnce = true;
};

}  // namespace velmor::app
