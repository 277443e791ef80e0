// The screens prepared for a signed-in account: after the first sign-in of the run every screen that talks
// to the storage service is initialised; when another account signs in later they are initialised again
// for it; the same account again needs neither. Each ends with the monitor told that the preferences may
// be opened. Main thread only; the screens are not owned.
#pragma once

#include <functional>
#include <string>

#include "app/link/AppScreens.h"
#include "app/shell/ScreenNavigation.h"

namespace velmor::app {

class AccountScreens {
 public:
  enum class Preparation { None, FirstOfRun, OtherAccount };

  // Which preparation a sign-in needs: none signed out before in this run, or the account changed.
  static Preparation preparationFor(bool signedOutBefore, const std::string& previousAccount,
                                    const std::string& account);

  // The storage service's quota is asked of the server; other accounts load what they stored.
  using QuotaStart = std::function<void()>;

  static void initialiseAllObjects(const AppScreens& screens, const ScreenNavigation::Screens& searches,
                                   const QuotaStart& startQuota,
                                   const std::function<void()>& enablePreferences);
  static void changeUserObject(const AppScreens& screens, const ScreenNavigation::Screens& searches,
                               bool dedupServer, const QuotaStart& startQuota,
                               const std::function<void()>& enablePreferences);
};

}  // namespace velmor::app
