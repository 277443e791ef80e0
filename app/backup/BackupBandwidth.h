// The bandwidth slider of the Backup tab's progress panel: the throttle key that applies now (in use, idle
// or always) and its value, as the daemon's preference file holds them (BandwidthPreference), and a change
// of the slider, which the daemon stores under that key in the account's entry (where the running engines
// read it). Holds the host as a plain reference the tab keeps alive. Main thread only.
#pragma once

#include <string>

#include "app/backup/BackupTabHost.h"

namespace velmor::app {

class BackupBandwidth {
 public:
  explicit BackupBandwidth(BackupTabHost& host) : host_(host) {}

  std::string getCurrentBandwidthThrottleValKey() const;
  // The value under the current key, "100" when there is none.
  std::string getBandwidthThrottleVal() const;
  void sendBandwidthchaged(int value);

 private:
  BackupTabHost& host_;
};

}  // namespace velmor::app
