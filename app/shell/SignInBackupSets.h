// The backup screens' file trees at a sign-in: the default selections of an account's first sign-in (or
// of a set whose file is gone), and on a dedup server the split of the online set into its online and
// network-drive parts. Stateless; main thread only; the screens are not owned.
#pragma once

#include <string>

#include "app/link/AppScreens.h"

namespace velmor::app {

class SignInBackupSets {
 public:
  struct Facts {
    bool firstSignIn = false;
    bool dedupServer = false;
    // The account's online and local backup set files exist.
    bool onlineSetExists = false;
    bool localSetExists = false;
    // A dedup account had no online set when this sign-in began.
    bool dedupFirstSignIn = false;
  };

  // The trees learn the account and read its set files, so their marks are the saved sets.
  static void loadTrees(const AppScreens& screens, const std::string& account);

  // A first sign-in marks the online tree's default selection and clears the local tree's (a dedup account
  // only while it has no online set of its own); a later sign-in clears the selection of each tree whose
  // set file is missing. True when the backup-set table should be reloaded a little later.
  static bool chooseDefaultSelections(const AppScreens& screens, const Facts& facts);

  // Dedup server: the network-drive tree learns the account; when the online tree had to split the set,
  // the schedule editor gives the network-drive part the online schedule. Every server: the backup
  // container lays out its screen. True when the set was split.
  static bool separateNetworkDriveData(const AppScreens& screens, bool dedupServer,
                                       const std::string& account);
};

}  // namespace velmor::app
