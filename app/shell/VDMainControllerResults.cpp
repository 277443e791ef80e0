// The search and trash views the main controller makes itself when the caller gave none.
#include <filesystem>

#include "app/shell/RestoreTabScreen.h"
#include "app/shell/ResultsPages.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/http/ProxySettings.h"
#include "platform/Paths.h"

namespace velmor::app {

void VDMainController::makeResultsPages() {
  if (searchScreens_.search && searchScreens_.trash) return;
  ResultsPages::Shell shell;
  shell.utility = DKLocalizedPath("ExecuterPathZTS");
  shell.olderUtility = DKLocalizedPath("ExecuterPath");
  shell.isOlderAccount = [this] { return !account_.isZTS; };
  shell.proxyFile = ProxySettings::defaultFilePath();
  shell.isDedup = [this] { return account_.isDedup; };
  shell.destinationVolume = destinationVolumeFolder;
  shell.exists = [](const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
  };
  shell.alert = [this](const std::string& text) { ask(text, {"OK"}); };
  shell.ask = [this](const std::string& text, const std::vector<std::string>& buttons) { return ask(text, buttons); };
  shell.trace = [this](const std::string& line) { trace(line); };
  shell.restoreTab = [this]() -> RestoreTab* { return restoreScreen_ ? restoreScreen_->tab() : nullptr; };
  shell.displayRestoreView = [this] {
    // Back from the search or a trash page: the Restore tab's refresh guide has had its turn.
    if (restoreScreen_) restoreScreen_->displayRefreshGuide(false);
    if (VDTabViewController* tabs = tabViewController()) tabs->displayRestoreView();
  };
  shell.monitorNotice = [this](const std::string& object, const nlohmann::json& details) {
    platform::PlistDict info;
    for (const auto& [key, value] : details.items())
      info[key] = platform::PlistValue(value.is_string() ? value.get<std::string>() : value.dump());
    info[platform::DistributedNotificationCenter::kObjectKey] = platform::PlistValue(object);
    platform::DistributedNotificationCenter& center =
        options_.notices ? *options_.notices : platform::DistributedNotificationCenter::defaultCenter();
    center.post(DKLocalizedString("logNotification"), info);
  };
  shell.machineAdopted = [this] { signOutForAdoptedComputer(); };
  shell.clock = options_.clock;
  shell.reIndexing = [this] { return state_.mIsReIndexInProgress; };
  shell.putAwayProgress = [this] {
    if (restoreScreen_) restoreScreen_->putAwayProgress();
  };
  results_ = std::make_unique<ResultsPages>(std::move(shell));
  if (restoreScreen_) {
    restoreScreen_->setResultsRestoreEnded(
        [this](RestoreProgressView::Starter starter, RestoreProgressView::Ending ending, const std::string& errorText) {
          results_->restoreEnded(starter, ending, errorText);
        });
    restoreScreen_->setResultsProgress(
        [this](RestoreProgressView::Starter from, QWidget* pane) { results_->showRestoreProgress(from, pane); });
  }
  if (!searchScreens_.search) searchScreens_.search = results_->search();
  if (!searchScreens_.trash) searchScreens_.trash = results_->trash();
  if (!searchScreens_.dedupTrash) searchScreens_.dedupTrash = results_->treeTrash();
}

}  // namespace velmor::app
