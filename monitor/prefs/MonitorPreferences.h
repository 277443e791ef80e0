// What the monitor's parts ask of its preference window's General tab: the computer-name field, the
// multiple-computer control, the battery fields and the upgrade button. The window is a later build's;
// until then this interface is the seam, with empty defaults, and the monitor holds one that does nothing.
// Main thread.
#pragma once

#include <string>

namespace velmor::monitor {

class MonitorPreferences {
 public:
  virtual ~MonitorPreferences() = default;
  // `disableMpcName:`: true disables the computer-name field.
  virtual void disableMpcName(bool /*disable*/) {}
  // `multipleMacOptionsBtnForZTS`: the computer-name control stops being editable.
  virtual void multipleMacOptionsBtnForZTS() {}
  // The battery fields: `batteryPercentage`, `batteryStatus`, `batteryToolTip`, `setBatteryStatusCount:`.
  virtual void setBatteryPercentage(long long /*percent*/) {}
  virtual std::string batteryPercentageText() const { return {}; }
  virtual void setBatteryStatus(long long /*state*/) {}
  virtual void setBatteryToolTip(const std::string& /*text*/) {}
  virtual void setBatteryStatusCount(long long /*count*/) {}
};

}  // namespace velmor::monitor
