// The main controller's navigation between screens: a search of the account or of the local disk (which
// needs the destination volume mounted), and the trash of the account's kind. The screens are not owned;
// the alert is the caller's. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/restore/RemoteViewController.h"
#include "app/restore/SearchViewController.h"
#include "app/restore/TrashViewController.h"
#include "app/shell/AccountRecord.h"

namespace velmor::app {

class ScreenNavigation {
 public:
  struct Screens {
    SearchViewController* search = nullptr;
    TrashViewController* trash = nullptr;
    TrashViewController* dedupTrash = nullptr;
    RemoteViewController* restore = nullptr;
  };
  struct Hooks {
    // The tab list's search-field placeholder.
    std::function<std::string()> placeholder;
    // The destination volume's folder under the volumes root; "" when none is chosen.
    std::function<std::string()> destinationVolume;
    std::function<bool(const std::string& path)> exists;
    // The modal alert with one "OK" button.
    std::function<void(const std::string& message)> alert;
    // The account uses the new record database.
    std::function<bool()> isNewDBZtsUser;
    // The window's trash page shows the tree trash (or the trash view); none: the page is fixed.
    std::function<void(bool tree)> showTrashPage;
  };
  static constexpr const char* kLocalSearchPlaceholder = "Search your local disk";
  static constexpr const char* kEjectedMessage = "Unable to proceed as destination volume ejected.";

  ScreenNavigation(const AccountRecord& account, Screens screens, Hooks hooks);

  // False when a local-disk search was refused for an ejected destination.
  bool displaySearchView(const std::string& pattern, const std::string& root);
  void displayTrashView(const std::string& pattern, const std::string& root);

 private:
  const AccountRecord& account_;
  Screens screens_;
  Hooks hooks_;
};

}  // namespace velmor::app
