// The screens the daemon link drives, as plain pointers the main controller keeps alive for the link's
// whole life; a null screen is skipped. A value; main thread only.
#pragma once

#include "app/backup/BackupViewController.h"
#include "app/backup/BackupsetViewController.h"
#include "app/backup/DedupBackupContainerViewController.h"
#include "app/backup/LocalBackupViewController.h"
#include "app/login/LoginViewController.h"
#include "app/prefs/AdvanceViewController.h"
#include "app/prefs/ExcludeViewController.h"
#include "app/prefs/NetworkViewController.h"
#include "app/scheduler/SchedulerController.h"
#include "app/prefs/SettingsViewController.h"
#include "app/restore/RemoteViewController.h"

namespace velmor::app {

struct AppScreens {
  BackupViewController* backup = nullptr;
  BackupsetViewController* backupSet = nullptr;
  LocalBackupViewController* localBackup = nullptr;
  DedupBackupContainerViewController* backupContainer = nullptr;
  RemoteViewController* restore = nullptr;
  SchedulerController* scheduler = nullptr;
  SettingsViewController* settings = nullptr;
  ExcludeViewController* exclude = nullptr;
  NetworkViewController* network = nullptr;
  AdvanceViewController* advance = nullptr;
  LoginViewController* login = nullptr;
};

}  // namespace velmor::app
