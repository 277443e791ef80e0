// The Network tab's bandwidth limits: one value, or with auto-pause one while the computer is in use and
// one while it is idle. The values are the account's entry of the daemon preference file
// (BandwidthPreference), which only the daemon writes: a change sends it the limits that changed
// ("AccountSettingChange"), and the daemon tells a running backup. Main thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "monitor/prefs/PrefsTabHost.h"

namespace velmor::monitor {

class NetworkView {
 public:
  virtual ~NetworkView() = default;
  // The main slider and its field; the idle slider and its field; the auto-pause box.
  virtual int mainValue() const = 0;
  virtual void setMainValue(int value) = 0;
  virtual int idleValue() const = 0;
  virtual void setIdleValue(int value) = 0;
  virtual bool autoPause() const = 0;
  virtual void setAutoPause(bool on) = 0;
  // `ResetUIOnAutoPuase:`: the labels and the idle controls for the mode.
  virtual void showAutoPauseMode(bool on) = 0;
};

class NetworkViewController {
 public:
  // daemonPreferences: "DaemonPreferenceFilePath".
  NetworkViewController(std::string daemonPreferences, PrefsTabHost& host, NetworkView& view);

  // `loadPrefrences`: the controls from the entry, the defaults for a missing one.
  void loadPrefrences();
  // `savePreferences`.
  bool savePreferences();
  // `autoPase:`, `bandwidthThrottleVaclueChange:`, `bandwidthThrottleIdleVaclueChange:`.
  void autoPause();
  void mainValueChanged();
  void idleValueChanged();
  // `updateBandwidthTrottle`: reloads when another program changed the file.
  bool updateBandwidthTrottle();

 private:
  std::optional<timespec> modificationDate() const;

  std::string path_;
  PrefsTabHost& host_;
  NetworkView& view_;
  std::optional<timespec> seen_;
  std::int64_t requests_ = 0;
};

}  // namespace velmor::monitor
