// The controller's parts for the quota image, continuous protection and the log window: how each is given
// the account's files and the controller's panels.
#include <QApplication>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"
#include "monitor/shell/VelmorMonitorController.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace controller_detail {
std::string textOf(const platform::PlistDict& dict, const char* key);
}  // namespace controller_detail

void VelmorMonitorController::makeQuotaImage() {
  QuotaImage::Host host;
  host.quotaFile = [this]() -> std::optional<platform::PlistDict> {
    const std::string path = resourcePath("UserDetailsPath");
    const std::string velmorUser = account();
    if (path.empty() || velmorUser.empty()) return std::nullopt;
    return platform::PropertyList::readDictionary(platform::Paths::standardize(platform::format(path, velmorUser)));
  };
  host.businessOrPersonal = [this] { return mIsBusinessUser_ || mIsPersonalUser_; };
  host.scheduledJobInProgress = [this] { return scheduler_->isScheduleBackupInProgress(); };
  host.scheduleOperationType = [this] { return scheduler_->scheduleOperationType(); };
  host.schedulesState = [this] {
    return platform::SecureFile::readAll(options_.files.schedulesStateFile).value_or(std::string());
  };
  host.nextScheduleTime = [this]() -> std::optional<std::string> {
    const auto details = readLoginDetails();
    if (!details) return std::nullopt;
    const auto next = scheduler_->getNextScheduleForUser(controller_detail::textOf(*details, "Username"));
    if (!next) return std::nullopt;
    return next->scheduleTimeString();
  };
  host.showsPauseImage = [this] { return statusItem_->imageKey().find("PauseMenuIcon") != std::string::npos; };
  host.setIconState = [this](int state) { setStatusMenuIconForState(state); };
  host.setToolTip = [this](const std::string& text) { setStatusMenuToolTipWithMessage(text); };
  host.applicationFullName = options_.texts.applicationFullName;
  quotaImage_ = std::make_unique<QuotaImage>(std::move(host), options_.clock);
}

void VelmorMonitorController::makeProtectionSwitch() {
  ContinuousProtectionSwitch::Files files{resourcePath("CDPFilePath"), resourcePath("lockDetailsPath"),
                                          resourcePath("MagicFile"), resourcePath("UserInfoPath")};
  ContinuousProtectionSwitch::Ui ui;
  ui.panel = [this](const std::string& message, const std::string& defaultTitle,
                    const std::optional<std::string>& alternate) { return runPanel(message, defaultTitle, alternate); };
  ui.question = [this](const std::string&, const std::string& message) {
    return runPanel(message, "Yes", std::string("No")) == 1;
  };
  ui.displayWindowWithAlertMsg = [this](const std::string& text) { displayWindowWithAlertMsg(text); };
  ui.reloadGeneralTab = [this] { preferences_->refreshGeneralView(); };
  ui.postLoadPreferences = [this] {
    auto& center = options_.notifications ? *options_.notifications : platform::DistributedNotificationCenter::defaultCenter();
    center.post(options_.notificationName ? options_.notificationName("LoadPreferences") : DKLocalizedString("LoadPreferences"));
  };
  ui.trace = [this](const std::string& line) { trace(line); };
  ContinuousProtectionSwitch::Account account;
  account.loginDetails = [this] { return readLoginDetails(); };
  account.previouslyLoggedInUser = [this] { return previouslyLoggedInUser_; };
  account.consoleUserName = [this] { return loggedInProfile_; };
  account.sharedUserName = [] { return User::sharedUser().userName(); };
  account.applicationFullName = options_.texts.applicationFullName;
  protection_ = std::make_unique<ContinuousProtectionSwitch>(
      std::move(files), std::move(ui), std::move(account), *statusItem_->item(kProtectionItemTag),
      [this](const nlohmann::json& message, int tag) { return sendData(message, tag); });
}

void VelmorMonitorController::receivelogNotification(const nlohmann::json& row) {
  logView_->receivelogNotification(row);
  if (logWindow_) logWindow_->receivelogNotification(row);
}

void VelmorMonitorController::removeInprogressLog() {
  logView_->removeInprogressLog();
  if (logWindow_) logWindow_->removeInprogressLog();
}

void VelmorMonitorController::deleteLogFromRemote(const nlohmann::json& logFile, const nlohmann::json& operation) {
  // The viewer drops the record (its files go only from inside the session-log folder); the files of a
  // record it does not list go by the name alone.
  if (!logWindow_ || !logWindow_->deleteLogFromRemote(logFile, operation)) logView_->deleteLogFromRemote(logFile, operation);
}

void VelmorMonitorController::viewSessionLog() {
  if (logWindow_) logWindow_->viewSessionLog();
}

}  // namespace velmor::monitor
