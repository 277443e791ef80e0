// What the login screen tells the shell: a completed sign-in with its two records, the end of a sign-out,
// and the calls a sign-in makes on the way. Empty defaults; the shell implements it. Main thread only.
#pragma once

#include <string>

#include "platform/PlistValue.h"

namespace velmor::app {

class LoginViewControllerDelegate {
 public:
  virtual ~LoginViewControllerDelegate() = default;
  virtual void loginSuccessfulWithDetails(const platform::PlistDict& /*userDetails*/,
                                          const platform::PlistDict& /*accountDetails*/) {}
  virtual void onDisconnect() {}

  // The calls of a sign-in on the main controller.
  // Starts the menu-bar monitor unless it already runs for the console user.
  virtual void launchMonitor() {}
  virtual void setPvtKeyValidatedcalledOnce(bool /*value*/) {}
  virtual void willLoginForFirstTime(bool /*value*/) {}
  virtual void setUserData(const platform::PlistDict& /*userDetails*/, const platform::PlistDict& /*withAccountDetails*/) {}
  virtual void authList(const platform::PlistDict& /*userDetails*/) {}
  virtual void loginFailed() {}
  virtual void willNeedToConfigureAccountForUser(const std::string& /*user*/) {}
  virtual void stopOngoingOperationsforUser(const std::string& /*user*/) {}
  virtual void deleteScheduledJobsForUser(const std::string& /*user*/) {}
  virtual void displayGuide(bool /*show*/) {}
  // The web console blocked this user: the shell's part of it (no daemon message).
  virtual void blockProfileFromWeb() {}
  // The account's use ended in the window (a log-out, a block from the web console, a cancelled account):
  // the monitor's preferences are disabled and the screens put at rest, disabled, on the backup view.
  virtual void resetWindowsAfterSessionEnd() {}
  // The "Remember me" box changed while both fields held text: false clears the remembered sign-in.
  virtual void rememberMe(bool /*remember*/) {}
  // The screens as a whole: a private key entered after the daemon refused the stored one enables them.
  virtual void setEnableViews(bool /*enabled*/) {}
};

}  // namespace velmor::app
