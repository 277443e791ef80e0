// A power monitor whose will-sleep, did-wake and will-power-off the test raises by hand; observers run on the
// calling thread.
#pragma once

#include "platform/PowerMonitor.h"

namespace testsupport {

class FakePowerMonitor : public platform::PowerMonitor {
 public:
  void willSleep() { notifyWillSleep(); }
  void didWake() { notifyDidWake(); }
  void willPowerOff() { notifyWillPowerOff(); }
};

}  // namespace testsupport
