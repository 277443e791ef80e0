// What the Restore tab shows for the account kind and the source: the source menu's entries, the
// Online/Local switch, the Version column, the context menu and the toolbar buttons. A plain table over the
// account facts and the tab's state. Stateless.
#pragma once

#include <string>
#include <vector>

#include "app/restore/RestoreTabState.h"

namespace velmor::app {

class RestoreTabModes {
 public:
  static constexpr const char* kOnlineAccount = "Online Account";
  static constexpr const char* kLocalSearchPlaceholder = "Search your local disk";

  struct Account {
    bool isZTSUser = true;
    bool isDedupServer = false;
    bool isPrivateCloud = false;
  };
  struct Controls {
    std::vector<std::string> sourceEntries;
    bool sourceSwitchShown = true;  // the Online/Local matrix
    bool versionColumn = true;
    bool rsyncMenu = false;         // the rsync context menu instead of the storage-service one
    bool computerMenu = false;
    bool snapshotButton = false;
    bool trashButton = true;
    bool trashIsSnapshotsSwitch = false;
    bool shareButton = true;
    bool deleteButton = true;
    bool refreshButton = true;
    bool scheduleButton = true;
    bool searchLocalPlaceholder = false;
  };

  // driveName: the last component of the destination drive path; no local entry when empty.
  static Controls controls(const Account& account, const RestoreTabState& state, const std::string& driveName);
  // Whether the local-device source may be chosen.
  static bool localSourceAllowed(const Account& account) { return account.isZTSUser && !account.isPrivateCloud; }
};

}  // namespace velmor::app
