/*
 * Decides what a sign-in must prepare and runs that preparation over whichever screens exist.
 * FirstOfRun from preparationFor corresponds to initialiseAllObjects and OtherAccount to
 * changeUserObject. Neither routine keeps state; null screens and empty callbacks are skipped.
 * Both start the quota after the search screens have been handled and call enablePreferences last.
 */
#include "app/shell/AccountScreens.h"

namespace velmor::app {

AccountScreens::Preparation AccountScreens::preparationFor(bool signedOutBefore,
                                                           const std::string& previousAccount,
                                                           const std::string& account) {
  // This test comes before the name comparison: with signedOutBefore false, "a" followed by "b"
  // still gives FirstOfRun, not OtherAccount.
  if (!signedOutBefore) return Preparation::FirstOfRun;
  return previousAccount != account ? Preparation::OtherAccount : Preparation::None;
}

void AccountScreens::initialiseAllObjects(const AppScreens& screens,
                                          const ScreenNavigation::Screens& searches,
                                          const QuotaStart& startQuota,
                                          const std::function<void()>& enablePreferences) {
  // The backup screen is visited twice: its preferences are loaded first, but its initializers
  // wait until the other screens and the quota have been started.
  if (screens.backup) screens.backup->loadPrefrences();
  if (screens.localBackup) screens.localBackup->initializers();
  if (screens.restore) {
    screens.restore->initializers();
    screens.restore->setMenuForRemoteView();
  }
  if (searches.search) searches.search->initializers();
  if (searches.trash) searches.trash->initializers();
  if (searches.dedupTrash) searches.dedupTrash->initializers();
  if (startQuota) startQuota();
  if (screens.backup) screens.backup->initializers();
  if (enablePreferences) enablePreferences();
}

void AccountScreens::changeUserObject(const AppScreens& screens, const ScreenNavigation::Screens& searches,
                                      bool dedupServer, const QuotaStart& startQuota,
                                      const std::function<void()>& enablePreferences) {
  // Here backupInitialise runs before the preferences are loaded, so the new account's preferences
  // are loaded after that step, not before it.
  if (screens.backup) {
    screens.backup->backupInitialise();
    screens.backup->loadPrefrences();
  }
  if (screens.restore) {
    screens.restore->restoreInitialise();
    screens.restore->setMenuForRemoteView();
    screens.restore->refresh(dedupServer ? "changeUser" : "");
  }
  if (searches.search) searches.search->initializersAfterDisconnect();
  if (searches.trash) searches.trash->initializersAfterDisconnect();
  if (searches.dedupTrash) searches.dedupTrash->initializersAfterDisconnect();
  if (startQuota) startQuota();
  if (enablePreferences) enablePreferences();
}

}  // namespace velmor::app
