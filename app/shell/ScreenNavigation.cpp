/*
 * Picks the screen for a search or a trash request and sets it up before the search starts.
 * Account and hooks are read on each request, so a changed account kind takes effect at the next
 * one. Null screens are skipped, and unset hooks count as "no".
 */
#include "app/shell/ScreenNavigation.h"

namespace velmor::app {

ScreenNavigation::ScreenNavigation(const AccountRecord& account, Screens screens, Hooks hooks)
    : account_(account), screens_(screens), hooks_(std::move(hooks)) {}

bool ScreenNavigation::displaySearchView(const std::string& pattern, const std::string& root) {
  // The placeholder's exact text decides the kind of search: any other wording, a translated one
  // included, makes it an account search.
  const bool local = hooks_.placeholder && hooks_.placeholder() == kLocalSearchPlaceholder;
  if (local) {
    const std::string volume = hooks_.destinationVolume ? hooks_.destinationVolume() : std::string();
    if (volume.empty() || !hooks_.exists || !hooks_.exists(volume)) {
      if (hooks_.alert) hooks_.alert(kEjectedMessage);
      return false;
    }
  }
  if (!screens_.search) return false;
  screens_.search->setIsLocalSearch(local);
  // The device, nickname and snapshot state must be in place before searchforPath below.
  if (account_.isDedup && screens_.restore) {
    screens_.search->setMRestoreDeviceId(screens_.restore->mRestoreDeviceId());
    screens_.search->setMRestoreNickName(screens_.restore->mRestoreNickName());
    screens_.search->setIsSnapShot(screens_.restore->isSnapShotForDedup());
  }
  screens_.search->setMIsGlobalSearch(true);
  if (local) screens_.search->hideVersionColumnForLocalSearch();
  screens_.search->searchforPath(pattern, root);
  return true;
}

void ScreenNavigation::displayTrashView(const std::string& pattern, const std::string& root) {
  const bool newDatabase = hooks_.isNewDBZtsUser && hooks_.isNewDBZtsUser();
  const bool tree = account_.isDedup || newDatabase;
  // The page is switched before its contents are asked for.
  if (hooks_.showTrashPage) hooks_.showTrashPage(tree && screens_.dedupTrash);
  if (!tree) {
    if (screens_.trash) screens_.trash->searchforPath(pattern, root);
    return;
  }
  // The computer shown reaches the trash tree as the Restore tab chooses it.
  if (screens_.dedupTrash) screens_.dedupTrash->displayTrashDedupView();
}

}  // namespace velmor::app
