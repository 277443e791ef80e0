// An account's bandwidth limits as the daemon's preference file holds them: the account's entry (or, for
// an account without one, the older layout of the four values at the file's top), with the defaults for
// what is missing. Only the daemon writes the file; every window that shows a limit (the settings of the
// application and the monitor, the backup and restore progress panes) reads it here, so one stored value
// is shown alike everywhere, and asks the daemon to change it (change()). A value; stateless reads.
#pragma once

#include <string>

#include "common/foundation/AccountSettingChange.h"
#include "platform/PlistValue.h"

namespace velmor {

struct BandwidthPreference {
  bool throttleOn = false;  // one limit while the computer is in use, another while it is idle
  int limit = 100;          // the limit while the switch is off
  int inUse = 25;           // the limits while it is on
  int idle = 100;
  // The keys the file holds (kHeld... bits): a save stores a shown value the file lacks.
  unsigned held = 0;
  static constexpr unsigned kHeldOn = 1, kHeldLimit = 2, kHeldInUse = 4, kHeldIdle = 8;

  // The account's limits in the file; the defaults for a missing file, entry or key. With the switch
  // stored on, a missing limit is full speed, as the daemon's engines run then.
  static BandwidthPreference read(const std::string& daemonPreferences, const std::string& account);
  // The same from the file's root dictionary.
  static BandwidthPreference of(const platform::PlistDict& root, const std::string& account);

  // The key of the limit that applies now and its value: the limit with the switch off, else the idle or
  // the in-use limit.
  const char* currentKey(bool computerIdle) const;
  int currentValue(bool computerIdle) const;

  // The daemon's change of the account's keys whose values differ from before or that before lacks (all
  // four when before is nullptr); no values when nothing differs.
  AccountSettingChange changeFrom(const BandwidthPreference* before, std::string profile, std::string account) const;
  // The change of the limit that applies now to value.
  static AccountSettingChange currentLimitChange(const char* key, int value, std::string profile, std::string account);
};

}  // namespace velmor
