// Which screens are prepared at a sign-in: everything at the first of the run, everything again for
// another account (the restore screen refreshed for it, the searches reset), nothing for the same account.
#include <gtest/gtest.h>

#include "app/shell/AccountScreens.h"

namespace account_screens_test {

using velmor::app::AccountScreens;
using Log = std::vector<std::string>;

// The three doubles write to one shared log, so the test can check the order of calls across
// screens and not just within one. Each holds a reference, so the log has to be declared before
// them and outlive them.
struct Backup : velmor::app::BackupViewController {
  explicit Backup(Log& log) : log(log) {}
  void initializers() override { log.push_back("backup.initializers"); }
  void backupInitialise() override { log.push_back("backup.backupInitialise"); }
  void loadPrefrences() override { log.push_back("backup.loadPrefrences"); }
  Log& log;
};
struct Restore : velmor::app::RemoteViewController {
  explicit Restore(Log& log) : log(log) {}
  void initializers() override { log.push_back("restore.initializers"); }
  void restoreInitialise() override { log.push_back("restore.restoreInitialise"); }
  void setMenuForRemoteView() override { log.push_back("restore.setMenuForRemoteView"); }
  // The reason is part of the entry, which keeps refresh("changeUser") and a refresh with an empty
  // reason apart.
  void refresh(const std::string& reason) override { log.push_back("restore.refresh(" + reason + ")"); }
  Log& log;
};
struct Search : velmor::app::SearchViewController {
  explicit Search(Log& log) : log(log) {}
  void initializers() override { log.push_back("search.initializers"); }
  void initializersAfterDisconnect() override { log.push_back("search.initializersAfterDisconnect"); }
  Log& log;
};

TEST(AccountScreens, TheFirstSignInInitialisesAnotherAccountReinitialisesTheSameNeither) {
  using P = AccountScreens::Preparation;
  // The flag says whether a sign-in has already been prepared in this run; the names are the
  // previous and the new account. With the flag false the empty previous name does not count as
  // another account.
  EXPECT_EQ(AccountScreens::preparationFor(false, "", "ann"), P::FirstOfRun);
  EXPECT_EQ(AccountScreens::preparationFor(true, "ann", "bob"), P::OtherAccount);
  EXPECT_EQ(AccountScreens::preparationFor(true, "ann", "ann"), P::None);

  Log log;
  Backup backup(log);
  Restore restore(log);
  Search search(log);
  velmor::app::AppScreens screens;
  screens.backup = &backup;
  screens.restore = &restore;
  velmor::app::ScreenNavigation::Screens searches;
  searches.search = &search;
  auto quota = [&] { log.push_back("quota"); };
  auto enable = [&] { log.push_back("enablePreferences"); };

  AccountScreens::initialiseAllObjects(screens, searches, quota, enable);
  // The whole list is compared, so an extra, missing or reordered call fails. Backup's preferences
  // load first, while its initializers() waits until after the quota.
  EXPECT_EQ(log, (Log{"backup.loadPrefrences", "restore.initializers", "restore.setMenuForRemoteView",
                      "search.initializers", "quota", "backup.initializers", "enablePreferences"}));
  for (const bool dedup : {true, false}) {
    // Without clearing, the calls of the previous pass would stand in front of the expected ones.
    log.clear();
    // The dedup flag changes one entry only: the restore screen is refreshed with the reason
    // "changeUser" when it is true and with an empty reason when it is false.
    AccountScreens::changeUserObject(screens, searches, dedup, quota, enable);
    EXPECT_EQ(
        log, (Log{"backup.backupInitialise", "backup.loadPrefrences", "restore.restoreInitialise",
                  "restore.setMenuForRemoteView", dedup ? "restore.refresh(changeUser)" : "restore.refresh()",
                  "search.initializersAfterDisconnect", "quota", "enablePreferences"}));
  }
}

}  // namespace account_screens_test
