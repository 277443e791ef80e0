// The administrator's locks of the general tab as the tab shows them: per lock key the controls it
// disables, the lock icon it shows and the labels it greys. A lock holds when its key is present and true.
// The locks are advisory here: the person could still edit the settings files, so a lock only holds where
// the daemon reads them. A value; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::app {

class AdminLocks {
 public:
  static constexpr const char* kLockToolTip =
      "This option has been locked by Administrator. Contact your Administrator to unlock it.";

  // What the locks do to the tab's controls, by the controls' names. Every name of the table appears.
  struct View {
    std::map<std::string, bool> enabled;
    std::map<std::string, bool> iconShown;
    std::map<std::string, bool> greyed;
  };

  struct Facts {
    bool dedupServer = false;  // the start-backup timer controls belong to the continuous-backup lock
    bool batteryShown = true;  // the machine has a power source
    bool cdpOn = false;        // the continuous-backup check box, for its frequency pop-up
  };

  // The lock file's dictionary, nullopt when it is missing or unreadable.
  static std::optional<platform::PlistDict> read(const std::string& path);
  static bool isLocked(const platform::PlistDict& locks, const std::string& key);
  // The general tab's controls under these locks.
  static View generalView(const platform::PlistDict& locks, const Facts& facts);
  // The lock keys of the general tab, in the table's order.
  static const std::vector<std::string>& generalKeys();
};

}  // namespace velmor::app
