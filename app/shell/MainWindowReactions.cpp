#include "app/shell/MainWindowReactions.h"

#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"

namespace velmor::app {

namespace detail_reactions {
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}
}  // namespace detail_reactions

MainWindowReactions::MainWindowReactions(VDTabViewController& tabs, MainWindowScreens& screens,
                                         DriveName currentDestinationDrive)
    : tabs_(tabs), screens_(screens), currentDestinationDrive_(std::move(currentDestinationDrive)) {}

void MainWindowReactions::setEnableViews(bool enabled) {
  tabs_.setControlsStatus(enabled);
  screens_.setBackupControlsStatus(enabled);
  screens_.setLocalBackupControlsStatus(enabled);
  screens_.setBackupContainerControlsStatus(enabled);
  screens_.setNetworkDriveBackupSetControlsStatus(enabled);
}

void MainWindowReactions::windowDidMove() { screens_.changeAttachedWindowFrame(); }

void MainWindowReactions::windowDidResize() {
  if (screens_.signInWindowVisible()) screens_.displayFloatingWindow();
  if (screens_.disconnectWindowVisible()) screens_.showDisconnectWindow();
  tabs_.holdAllDefaultFrames();
}

void MainWindowReactions::windowDidEndLiveResize() { screens_.setMainUI(); }

void MainWindowReactions::refreshRestoreOnlineView() { tabs_.setRestoreRefresh(true); }

bool MainWindowReactions::restoreAuthenticationInProgress() const { return screens_.twoStepWindowVisible(); }

std::string MainWindowReactions::currentBackupPathFor(std::string_view drive, std::string_view userName) {
  const std::string folder = DKLocalizedString("ApplicationName") + "Local";
  if (!detail_reactions::isPlainName(drive) || !detail_reactions::isPlainName(userName) ||
      !detail_reactions::isPlainName(folder))
    return {};
  return platform::Paths::join(
      platform::Paths::join(platform::Paths::join(platform::Paths::volumesRoot(), drive), folder), userName);
}

std::string MainWindowReactions::currentBackupPath() const {
  return currentBackupPathFor(currentDestinationDrive_ ? currentDestinationDrive_() : std::string(),
                              velmor::User::sharedUser().userName());
}

void MainWindowReactions::InjectFinderPluginAfterDelay() {
  DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
      std::string_view("user or password change case injecting plugin"), true);
}

}  // namespace velmor::app
