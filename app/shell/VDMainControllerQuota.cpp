// The main controller's quota area and record-database request file.
#include "app/shell/MainControllerQuota.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDMainWindow.h"
#include "app/shell/VDTabViewController.h"

namespace velmor::app {

void VDMainController::makeQuota() {
  recordRequests_ = std::make_shared<RecordDatabaseRequests>(
      applicationFilePath(70), [this] { return account_.UserName; },
      [] { return std::vector<std::string>{}; }, [this](const std::string& line) { trace(line); });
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
  hooks.filePath = [](int fileId) { return applicationFilePath(fileId); };
  hooks.trace = [this](const std::string& line) { trace(line); };
  hooks.openURL = [this](const std::string& url) { openAddress(url); };
  quota_ = std::make_shared<MainControllerQuota>(std::move(hooks), options_.quotaRequests, recordRequests_,
                                                 options_.clock);
  if (!options_.quotaDisplay) options_.quotaDisplay = quota_.get();
}

}  // namespace velmor::app
