// The machine's batteries, from /sys/class/power_supply (the root folder is injectable for tests): each
// battery is a supply of type "Battery" whose scope is not "Device" (a mouse's or a headset's battery does
// not power the machine). Its description holds "Current Capacity" (percent) and, when the battery reports
// itself full, "Is Charged". Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace platform {

class PowerSources {
 public:
  explicit PowerSources(std::string root = "/sys/class/power_supply");

  // One description per battery, in the order of the supplies' names.
  std::vector<PlistDict> powerSources() const;

 private:
  std::string root_;
};

}  // namespace platform
