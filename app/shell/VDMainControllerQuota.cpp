// The main controller's quota area, record-database request file, operation logs and database managers.
#include <filesystem>

#include "app/shell/MainControllerDatabases.h"
#include "app/shell/MainControllerLogs.h"
#include "app/shell/MainControllerQuota.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDMainWindow.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/ClientLinkMessage.h"
#include "platform/Paths.h"

namespace velmor::app {

void VDMainController::makeQuota() {
  // A request without its own list names the Backup tab's online set, which the daemon checks for the
  // folders it keeps in step with the server.
  recordRequests_ = std::make_shared<RecordDatabaseRequests>(
      applicationFilePath(70), [this] { return account_.UserName; },
      [this] {
        auto set = screens_.backup ? screens_.backup->backupSet() : std::nullopt;
        return set.value_or(std::vector<std::string>{});
      },
      [this](const std::string& line) { trace(line); });
  MainControllerQuota::Hooks hooks;
  hooks.account = [this]() -> const AccountRecord& { return account_; };
  hooks.accountDetails = [this] { return postLogin_->accountDetails(); };
  hooks.bar = [this]() -> QuotaBar* { return window_ ? window_->mTabViewController()->quotaBar() : nullptr; };
  hooks.settingsRowSelected = [this] {
    return window_ && window_->mTabViewController()->getTabTableView()->currentRow() == VDTabViewController::kSettingsRow;
  };
  hooks.closeEnableAllPopup = [this] {
    QWidget* popup = window_ ? window_->mTabViewController()->enableAllScheduledJobsPopup() : nullptr;
    if (!popup || !popup->isVisible()) return false;
    window_->mTabViewController()->hideEnableAllScheduleJobsWindow();
    return true;
  };
  hooks.ask = [this](const std::string& message, const std::vector<std::string>& buttons) {
    return ask(message, buttons);
  };
  if (options_.asker) hooks.askWithoutPanel = options_.asker;
  hooks.filePath = [](int fileId) { return applicationFilePath(fileId); };
  hooks.trace = [this](const std::string& line) { trace(line); };
  hooks.openURL = [this](const std::string& url) { openAddress(url); };
  hooks.sendToDaemon = [this](const nlohmann::json& message) { sendData(message, 0); };
  hooks.profileName = [this] { return state_.LoggedInprofileName; };
  quota_ = std::make_shared<MainControllerQuota>(std::move(hooks), options_.quotaRequests, recordRequests_,
                                                 options_.clock);
  if (!options_.quotaDisplay) options_.quotaDisplay = quota_.get();
}

void VDMainController::upgrade() {
  if (quota_) quota_->upgrade();
}

void VDMainController::setBackupOrDeleteInProgress(bool running) {
  state_.isJobInProgress = running;
  if (quota_ && quota_->state()) quota_->state()->setBackupOrDeleteInProgress(running);
}

void VDMainController::refreshFiguresAfterBackup() {
  if (!account_.signedIn()) return;
  if (quota_) quota_->refreshAfterBackup();
  // The daemon measures every item of the set again, as after a sign-in.
  sendData(ClientLinkMessage::make("CalculateSize", {{"profileName", state_.LoggedInprofileName},
                                                     {"velmorUserName", account_.UserName},
                                                     {"userType", account_.isDedup ? 1 : 0}}),
           0);
}

ApplicationOperationLogs* VDMainController::operationLogs() const { return logs_->operationLogs(); }

OnlineLogController* VDMainController::onlineLog() const { return logs_->sessionLog().get(); }

widgets::LogViewController* VDMainController::logViewController() const { return logs_->viewer(); }

void VDMainController::makeLogs() {
  MainControllerLogs::Hooks hooks;
  hooks.account = [this]() -> const AccountRecord& { return account_; };
  hooks.profileName = [this] { return state_.LoggedInprofileName; };
  hooks.send = [this](const nlohmann::json& message, int tag) { sendData(message, tag); };
  hooks.trace = [this](const std::string& line) { trace(line); };
  logs_ = std::make_shared<MainControllerLogs>(
      std::move(hooks),
      MainControllerLogs::Folders{DKLocalizedPath("SessionLogsFolderPath"), platform::Paths::homeDirectory()},
      options_.clock);
  // The period notices reach the viewer through the shell's notices (updatePopUpMenu), not on their own.
  logs_->start(nullptr);
  if (!options_.logViewer) options_.logViewer = logs_.get();
}

VelmorDBManager* VDMainController::dbManager() const { return databases_->dbManager(); }

LocalVelmorDBManager* VDMainController::localDBManager() const { return databases_->localDBManager(); }

void VDMainController::makeDatabases() {
  MainControllerDatabases::Hooks hooks;
  hooks.account = [this]() -> const AccountRecord& { return account_; };
  hooks.loggedUserName = [] { return User::sharedUser().loggedUserName(); };
  hooks.consoleUser = [this] { return state_.LoggedInprofileName; };
  // The shared record names the machine folder of storage-service accounts only; an older account's is the
  // one its archive cleanup lists by, so the manager's paths and the cleanup's agree.
  hooks.mpcName = [this] { return account_.isZTS ? User::sharedUser().mMPCName() : DKUtility::mpcName(); };
  hooks.send = [this](const nlohmann::json& message, int tag) { return sendData(message, tag); };
  hooks.currentBackupPath = [this] {
    return MainWindowReactions::currentBackupPathFor(currentDestinationDrive(), User::sharedUser().userName());
  };
  hooks.destinationVolume = destinationVolumeFolder;
  hooks.exists = [](const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  };
  hooks.filePath = [](int fileId) { return applicationFilePath(fileId); };
  hooks.updateQuotaAfterBackupUsingLDB = [this] {
    if (QuotaState* state = quota_ ? quota_->state() : nullptr) state->updateQuotaAfterBackupUsingLDB();
  };
  hooks.trace = [this](const std::string& line) { trace(line); };
  databases_ = std::make_unique<MainControllerDatabases>(std::move(hooks), options_.clock);
}

}  // namespace velmor::app
