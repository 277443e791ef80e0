// The main controller's part of the sign-in: the first sign-in's guides, a failed sign-in, and the account's
// record and lists taken from the sign-in's details.
#include "app/prefs/PrefsScreens.h"
#include "app/shell/AccountScreens.h"
#include "app/shell/BackupScreenPage.h"
#include "app/shell/RestoreTabScreen.h"
#include "app/shell/VDMainController.h"
#include "app/shell/VDMainWindow.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchTimer.h"

namespace velmor::app {

void VDMainController::willLoginForFirstTime(bool) {
  displayGuide(true);
  screens_.scheduler->setMSchedulerGuideCalledOnce(false);
  if (window_) window_->mTabViewController()->setMShouldShowLocalVisualHelp(true);
  trace("mRemoteGuideCalledOnce  willLoginForFirstTime  == NO");
}

void VDMainController::displayGuide(bool show) {
  if (show && window_) window_->mTabViewController()->displayGuide();
  screens_.backup->displayGuide(show);
}

void VDMainController::loginFailed() {
  // The title is cleared to nothing but the product: an empty title would show the program's file name.
  if (window_) window_->setWindowTitle(QString::fromStdString(DKLocalizedString("ApplicationName")));
  screens_.login->displayFloatingWindow();
}

void VDMainController::setUserData(const platform::PlistDict& userDetails,
                                   const platform::PlistDict& accountDetails) {
  account_ = AccountRecord::setUserData(userDetails, accountDetails);
  account_.applyTo(User::sharedUser());
}

bool VDMainController::isW2Account() const {
  if (!account_.signedIn()) return false;
  const platform::PlistDict& details = postLogin_->userDetails();
  const auto name = details.find("Username");
  if (name == details.end() || !name->second.isString()) return false;
  const auto server = details.find(name->second.stringValue());
  return server != details.end() && server->second.isString() && server->second.stringValue().starts_with("www.");
}

void VDMainController::authList(const platform::PlistDict& userDetails) {
  if (userDetails.empty()) return;
  postLogin_->setUserDetails(userDetails);
  setUserData(userDetails, postLogin_->accountDetails());
  if (account_.isDedup) screens_.restore->initializers();
  screens_.restore->setMenuForRemoteView();
  if (account_.isDedup) {
    screens_.restore->setGetResponse(true);
    screens_.settings->setIsLoginSuccessForVerifySucess(true);
    // The second of waiting becomes a timer: the refresh comes after it, the main loop runs on.
    loginTimeRefresh_ =
        std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
    loginTimeRefresh_->setEventHandler([this] {
      loginTimeRefresh_->cancel();
      screens_.restore->refresh("loginTime");
    });
    loginTimeRefresh_->setTimer(std::chrono::seconds(1));
    loginTimeRefresh_->resume();
  } else {
    screens_.restore->refresh("authList");
  }
  sessionEvents_->reloadPreferences();
}

}  // namespace velmor::app
